/*
 * Declares a session Event whose action and session control are optional; empty ones stay out of
 * the hit.
 */
#pragma once

#include "analytics/Event.h"

namespace analytics {

class SessionEvent : public Event {
  public:
    SessionEvent(std::string action, std::string label, std::string sessionControl);
    Parameters getParameters() override;

  private:
    std::string action;
    std::string label;
    std::string sessionControl;
};

}  // namespace analytics
