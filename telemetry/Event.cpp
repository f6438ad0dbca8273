/*
 * Names event types and builds the event value object; getTypeName forwards to eventTypeName.
 */
#include "telemetry/Event.h"

#include <utility>

namespace telemetry {

std::string eventTypeName(EventType type) {
    switch (type) {
        case EventType::Info:
            return "Info";
        case EventType::Error:
            return "Error";
        case EventType::Action:
            return "Action";
        case EventType::Warning:
            return "Warning";
    }
    // Reached only for a value outside the four enumerators, such as static_cast<EventType>(7).
    return "Unknown";
}

Event::Event(EventType type_, std::string_view name_, nlohmann::json data_)
    : type(type_), name(name_), data(std::move(data_)) {}

Event::~Event() = default;

std::string Event::getTypeName() const {
    return eventTypeName(type);
}

}  // namespace telemetry
