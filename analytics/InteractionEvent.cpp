/*
 * Builds an "event" hit from a category, action and label with value "0". The texts are moved out,
 * so a second getParameters call yields empty values.
 */
#include "analytics/InteractionEvent.h"

namespace analytics {

InteractionEvent::InteractionEvent(std::string category_, std::string action_, std::string label_)
    : category(std::move(category_)), action(std::move(action_)), label(std::move(label_)) {}

Parameters InteractionEvent::getParameters() {
    return {{"t", "event"},
            {"ec", std::move(category)},
            {"ea", std::move(action)},
            {"el", std::move(label)},
            {"ev", "0"}};
}

}  // namespace analytics
