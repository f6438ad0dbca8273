/*
 * Fills the memory chart with own and device values in GiB for each point, with the axis ending at
 * the installed memory. After the points are read, the own share is taken out of the device's
 * values.
 */
#include "common/MemUsageDataProvider.h"

#include "utils/System.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace common {

namespace {

constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;

std::uint16_t ramAxisTop() {
    // A total above 65535 GiB is cut to 65535 and a negative one to 0, so the cast to 16 bits
    // never wraps.
    return static_cast<std::uint16_t>(std::clamp(utils::getTotalRamGb(), 0, 65535));
}

}  // namespace

MemUsageDataProvider::MemUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                          std::shared_ptr<TolvaneNodeBase> node)
    : UsageDataProvider(std::move(configuration), std::move(node), ramAxisTop(), 4) {}

void MemUsageDataProvider::readPoint(const nlohmann::json& point, Series& series) {
    // Bytes are divided by 2^30, so 3221225472 bytes plots as 3.0.
    series.ownValues.push_back(number(point, "memoryUsage") / kBytesPerGib);
    series.deviceValues.push_back(number(point, "totalMemoryUsage") / kBytesPerGib);
}

void MemUsageDataProvider::finishStatistics() { excludeOwnFromDevice(); }

}  // namespace common
