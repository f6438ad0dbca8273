#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// GPU load in percent of the whole device; the SDK reports no share of the computations.
class GpuUsageDataProvider : public UsageDataProvider<GpuUsageDataProvider> {
public:
    GpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    static void readPoint(const nlohmann::json& point, Series& series);
};

}  // namespace common
