#pragma once

#include <cstdint>

namespace common {

enum class PingBound { minimum, maximum };

// The one rule for a configured activity-ping bound: its milliseconds when they are above 0 and
// at most `longestMs`, else the built-in bound (0 is the usual "not configured").
std::int64_t activityPingBound(PingBound which, std::int64_t configuredMs, std::int64_t longestMs);

}  // namespace common
