/*
 * Fills the network chart with the own traffic in whole KiB for each point, while the device
 * series is held at zero. After each answer with values, the axis top is set to twice the largest
 * point.
 */
#include "common/NetUsageDataProvider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace common {

namespace {

// Bytes to whole KiB; a negative count is no traffic.
std::uint64_t wholeKib(double bytes) {
    // The negated test also catches NaN, which compares false with everything.
    if (!(bytes > 0)) return 0;
    // A count of 2^64 or more would overflow the cast, so it is capped at the largest KiB count;
    // otherwise the shift truncates, so 5000 bytes gives 4.
    if (bytes >= std::ldexp(1.0, 64)) return std::numeric_limits<std::uint64_t>::max() >> 10;
    return static_cast<std::uint64_t>(bytes) >> 10;
}

}  // namespace

NetUsageDataProvider::NetUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                          std::shared_ptr<TolvaneNodeBase> node)
    : UsageDataProvider(std::move(configuration), std::move(node), 0, 4) {}

void NetUsageDataProvider::readPoint(const nlohmann::json& point, Series& series) {
    series.ownValues.push_back(static_cast<double>(wholeKib(number(point, "networkTraffic"))));
    series.deviceValues.push_back(0.0);
}

void NetUsageDataProvider::finishStatistics() {
    // An answer without values keeps the previous axis.
    if (ownValues_.empty()) return;
    // For example, a largest point of 300 KiB gives an axis top of 600; a top of 2^31 or more
    // gives INT32_MAX instead of overflowing the cast.
    const double largest = std::trunc(*std::max_element(ownValues_.begin(), ownValues_.end()));
    const double top = 2.0 * largest;
    maxValue_ = top >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                    ? std::numeric_limits<std::int32_t>::max()
                    : static_cast<std::int32_t>(top);
}

}  // namespace common
