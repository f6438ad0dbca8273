#include "common/GpuUsageDataProvider.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace common {

GpuUsageDataProvider::GpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                          std::shared_ptr<TolvaneNodeBase> node)
    : ChartDataProvider(std::move(configuration), std::move(node), 100, 4) {}

std::string GpuUsageDataProvider::getData(ChartPeriod period) { return buildChart(period, &GpuUsageDataProvider::onStatistics); }

void GpuUsageDataProvider::onStatistics(const char* text, std::size_t length, void* context) {
    // Runs on an SDK thread; the request, not this provider, is the context.
    readReply(text, length, context, &GpuUsageDataProvider::readPoint);
}

void GpuUsageDataProvider::readPoint(const nlohmann::json& point, Series& series) {
    series.ownValues.push_back(0.0);
    series.deviceValues.push_back(std::clamp(number(point, "gpuUsedTotal"), 0.0, 1.0) * 100.0);
}

}  // namespace common
