#include "common/CpuUsageDataProvider.h"

#include <nlohmann/json.hpp>

namespace common {

CpuUsageDataProvider::CpuUsageDataProvider(std::shared_ptr<IConfigurationProvider> configuration,
                                          std::shared_ptr<TolvaneNodeBase> node)
    : ChartDataProvider(std::move(configuration), std::move(node), 100, 4) {}

std::string CpuUsageDataProvider::getData(ChartPeriod period) { return buildChart(period, &CpuUsageDataProvider::onStatistics); }

void CpuUsageDataProvider::onStatistics(const char* text, std::size_t length, void* context) {
    // Runs on an SDK thread; the request, not this provider, is the context.
    readReply(text, length, context, &CpuUsageDataProvider::readPoint);
}

void CpuUsageDataProvider::readPoint(const nlohmann::json& point, Series& series) {
    series.ownValues.push_back(number(point, "cpuUsage"));
    series.deviceValues.push_back(number(point, "totalCpuUsage"));
}

void CpuUsageDataProvider::finishStatistics() { excludeOwnFromDevice(); }

}  // namespace common
