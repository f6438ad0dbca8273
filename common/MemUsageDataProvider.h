#pragma once

#include "common/ChartDataProvider.h"

namespace common {

// Memory in GiB: the computations against the rest of the device; the axis ends at the installed memory.
class MemUsageDataProvider : public ChartDataProvider {
public:
    MemUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node);

    std::string getData(ChartPeriod period) override;
    // The statistics callback handed to the node, with the request as context.
    static void onStatistics(const char* text, std::size_t length, void* context);

private:
    static void readPoint(const nlohmann::json& point, Series& series);
    void finishStatistics() override;
};

}  // namespace common
