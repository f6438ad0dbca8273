#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// Network traffic of the computations in KiB; the axis top follows the last answer.
class NetUsageDataProvider : public ChartDataProvider {
public:
    NetUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    std::string getData(ChartPeriod period) override;
    // The statistics callback handed to the node, with the request as context.
    static void onStatistics(const char* text, std::size_t length, void* context);

private:
    static void readPoint(const nlohmann::json& point, Series& series);
    void finishStatistics() override;
};

}  // namespace common
