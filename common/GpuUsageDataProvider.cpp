/*
 * Feeds the GPU chart with device-wide load only: each point gets a zero own value so both series
 * stay aligned.
 */
#include "common/GpuUsageDataProvider.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace common {

GpuUsageDataProvider::GpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                          std::shared_ptr<TolvaneNodeBase> node)
    : UsageDataProvider(std::move(configuration), std::move(node), 100, 4) {}

void GpuUsageDataProvider::readPoint(const nlohmann::json& point, Series& series) {
    series.ownValues.push_back(0.0);
    // "gpuUsedTotal" is read as a fraction and clamped to 0..1 before scaling: 0.42 gives 42, and
    // 1.3 gives 100.
    series.deviceValues.push_back(std::clamp(number(point, "gpuUsedTotal"), 0.0, 1.0) * 100.0);
}

}  // namespace common
