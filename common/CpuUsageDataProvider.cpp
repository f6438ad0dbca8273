/*
 * Feeds the CPU chart: each data point yields the computations' share and the device total, and
 * finishStatistics then runs excludeOwnFromDevice over the collected series.
 */
#include "common/CpuUsageDataProvider.h"

#include <nlohmann/json.hpp>

namespace common {

CpuUsageDataProvider::CpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                          std::shared_ptr<TolvaneNodeBase> node)
    : UsageDataProvider(std::move(configuration), std::move(node), 100, 4) {}

// Each point pushes exactly one value onto each series, so ownValues and deviceValues stay the
// same length.
void CpuUsageDataProvider::readPoint(const nlohmann::json& point, Series& series) {
    series.ownValues.push_back(number(point, "cpuUsage"));
    series.deviceValues.push_back(number(point, "totalCpuUsage"));
}

void CpuUsageDataProvider::finishStatistics() { excludeOwnFromDevice(); }

}  // namespace common
