#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// GPU load in percent of the whole device; the SDK reports no share of the computations.
class GpuUsageDataProvider : public ChartDataProvider {
public:
    GpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    std::string getData(ChartPeriod period) override;
    // The statistics callback handed to the node, with the request as context.
    static void onStatistics(const char* text, std::size_t length, void* context);

private:
    static void readPoint(const nlohmann::json& point, Series& series);
};

}  // namespace common
