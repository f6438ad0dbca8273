#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// Network traffic of the computations in KiB; the axis top follows the last answer.
class NetUsageDataProvider : public UsageDataProvider<NetUsageDataProvider> {
public:
    NetUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    static void readPoint(const nlohmann::json& point, Series& series);

private:
    void finishStatistics() override;
};

}  // namespace common
