/*
 * Declares a screen-view Event that keeps application name, version and screen name for one
 * getParameters call.
 */
#pragma once

#include "analytics/Event.h"

namespace analytics {

class ScreenEvent : public Event {
  public:
    ScreenEvent(std::string appName, std::string appVersion, std::string screenName);
    Parameters getParameters() override;

  private:
    std::string appName;
    std::string appVersion;
    std::string screenName;
};

}  // namespace analytics
