#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace app {

// The wall clock of the rewards engines; tests hand in a fake one.
using EngineClock = std::function<std::chrono::system_clock::time_point()>;

inline EngineClock systemEngineClock() {
    return [] { return std::chrono::system_clock::now(); };
}

inline std::int64_t unixSecondsOf(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

inline std::int64_t unixMillisecondsOf(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// The calendar date and time of the machine's time zone.
inline std::tm localTimeOf(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

}  // namespace app
