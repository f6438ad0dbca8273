#pragma once

#include "http/Headers.h"

#include <chrono>
#include <optional>

namespace http {

// The wait that a reply's Retry-After asks for (RFC 9110: delay-seconds, or an HTTP-date read
// against now), cut to longest; a date already past asks for none. Nothing when the reply has no
// such header or its value is neither form.
std::optional<std::chrono::seconds> retryAfter(const Headers& headers,
                                               std::chrono::system_clock::time_point now,
                                               std::chrono::seconds longest);

}  // namespace http
