/*
 * Builds an event hit in the "Sessions" category. The action and session-control keys are added
 * only when non-empty, while the label is always sent, even when empty.
 */
#include "analytics/SessionEvent.h"

namespace analytics {

SessionEvent::SessionEvent(std::string action_, std::string label_, std::string sessionControl_)
    : action(std::move(action_)), label(std::move(label_)), sessionControl(std::move(sessionControl_)) {}

Parameters SessionEvent::getParameters() {
    Parameters parameters{{"t", "event"}, {"ec", "Sessions"}, {"el", std::move(label)}, {"ev", "0"}};
    if (!action.empty()) parameters["ea"] = std::move(action);
    if (!sessionControl.empty()) parameters["sc"] = std::move(sessionControl);
    return parameters;
}

}  // namespace analytics
