#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace telemetry {

enum class EventType : std::int32_t {
    Info = 0,
    Error = 1,
    Action = 2,
    Warning = 3,
};

// "Info", "Error", "Action", "Warning"; "Unknown" for any other value.
std::string eventTypeName(EventType type);

// One named telemetry event with its payload; the client serialises and then destroys it.
class Event {
  public:
    Event(EventType type, std::string_view name, nlohmann::json data);
    virtual ~Event();

    EventType getType() const { return type; }
    std::string getTypeName() const;
    const std::string& getName() const { return name; }
    nlohmann::json getData() const { return data; }

  private:
    EventType type;
    std::string name;
    nlohmann::json data;
};

}  // namespace telemetry
