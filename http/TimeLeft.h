#pragma once

#include <chrono>

namespace http {

// What a request may still take before a deadline, in the whole milliseconds a transfer is given;
// zero means no request is tried any more.
inline std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace http
