#include "common/TolvaneNodeBase.h"

#include <chrono>

namespace common {

StatisticsWindow statisticsWindow(ChartPeriod period) {
    switch (period) {
    case ChartPeriod::Day: return {86400, 12};
    case ChartPeriod::Week: return {604800, 7};
    case ChartPeriod::Month: return {2592000, 31};
    case ChartPeriod::Year: return {31104000, 12};
    default: return {3600, 20};
    }
}

TolvaneNodeBase::~TolvaneNodeBase() { cleanUp(); }

void TolvaneNodeBase::cleanUp() {
    if (!cleanedUp_.exchange(true)) TolvaneCleanUp();
}

void TolvaneNodeBase::getComputationStatistics(ChartPeriod period, StatisticsCallback callback, void* context) {
    if (callback == nullptr) return;
    const auto window = statisticsWindow(period);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    TolvaneGetComputationStatistics(now - window.span, now, window.points, callback, context);
}

std::string TolvaneNodeBase::getVersion() const {
    const char* version = TolvaneGetVersion();
    return version != nullptr ? version : "";
}

}  // namespace common
