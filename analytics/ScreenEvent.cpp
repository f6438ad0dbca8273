/*
 * Builds a "screenview" hit from application name, version and screen name. The texts are moved
 * out, so only the first getParameters call carries them.
 */
#include "analytics/ScreenEvent.h"

namespace analytics {

ScreenEvent::ScreenEvent(std::string appName_, std::string appVersion_, std::string screenName_)
    : appName(std::move(appName_)), appVersion(std::move(appVersion_)), screenName(std::move(screenName_)) {}

Parameters ScreenEvent::getParameters() {
    return {{"t", "screenview"},
            {"an", std::move(appName)},
            {"av", std::move(appVersion)},
            {"cd", std::move(screenName)}};
}

}  // namespace analytics
