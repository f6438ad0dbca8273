/*
 * Declares a user-interaction Event holding category, action and label until getParameters moves
 * them out.
 */
#pragma once

#include "analytics/Event.h"

namespace analytics {

class InteractionEvent : public Event {
  public:
    InteractionEvent(std::string category, std::string action, std::string label);
    Parameters getParameters() override;

  private:
    std::string category;
    std::string action;
    std::string label;
};

}  // namespace analytics
