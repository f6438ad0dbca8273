#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// CPU use in percent: the computations against the rest of the device.
class CpuUsageDataProvider : public ChartDataProvider {
public:
    CpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    std::string getData(ChartPeriod period) override;
    // The statistics callback handed to the node, with the request as context.
    static void onStatistics(const char* text, std::size_t length, void* context);

private:
    static void readPoint(const nlohmann::json& point, Series& series);
    void finishStatistics() override;
};

}  // namespace common
