/*
 * Picks the activity-ping bound that is used: the configured milliseconds when they fit, else the
 * built-in seconds.
 */
#include "common/ActivityPingBound.h"

#include "common/config/DefaultConfig.h"

namespace common {

std::int64_t activityPingBound(PingBound which, std::int64_t configuredMs, std::int64_t longestMs) {
    if (configuredMs > 0 && configuredMs <= longestMs) return configuredMs;
    // Example: a configured minimum of 0 gives 1000 times the built-in minimum seconds.
    return 1000 * (which == PingBound::minimum ? config::DefaultConfig::getMinActivityPingSeconds()
                                               : config::DefaultConfig::getMaxActivityPingSeconds());
}

}  // namespace common
