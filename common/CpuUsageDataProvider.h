#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// CPU use in percent: the computations against the rest of the device.
class CpuUsageDataProvider : public UsageDataProvider<CpuUsageDataProvider> {
public:
    CpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    static void readPoint(const nlohmann::json& point, Series& series);

private:
    void finishStatistics() override;
};

}  // namespace common
