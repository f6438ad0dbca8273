#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// Memory in GiB: the computations against the rest of the device; the axis ends at the installed memory.
class MemUsageDataProvider : public UsageDataProvider<MemUsageDataProvider> {
public:
    MemUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    static void readPoint(const nlohmann::json& point, Series& series);

private:
    void finishStatistics() override;
};

}  // namespace common
