#pragma once

#include <string>
#include <unordered_map>

namespace analytics {

using Parameters = std::unordered_map<std::string, std::string>;

// One web-analytics hit. Building the parameters moves the event's texts out, so an event
// yields them once.
class Event {
  public:
    virtual ~Event() = default;
    virtual Parameters getParameters() = 0;
};

}  // namespace analytics
