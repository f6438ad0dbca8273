#pragma once
// Ends a modal loop that would otherwise hang: once its bound has passed (as every wait's, it
// follows the machine's pace), a failure that tells the bound, and a quit of the main loop with
// kWatchdogCode, again every second until the watchdog goes.

#include "tests/support/Deadline.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace gui_testing {

inline constexpr std::uint32_t kWatchdogCode = 0xDEAD;

class Watchdog {
  public:
    explicit Watchdog(std::string what, std::chrono::milliseconds idle = std::chrono::seconds(20));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::string what_;
    testing_support::Deadline bound_;
    unsigned source_ = 0;
};

}  // namespace gui_testing
