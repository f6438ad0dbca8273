#pragma once

#include "common/ChartPeriod.h"
#include "common/IConfigurationProvider.h"
#include "common/TolvaneNodeBase.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace common {

// Turns the compute SDK's statistics of one period into the chart description of the usage page:
// the rest of the device against the shared computations. getData runs on the main thread and
// waits at most 500 ms for the SDK, which answers on a thread of its own.
class ChartDataProvider {
public:
    ChartDataProvider(std::shared_ptr<IConfigurationProvider> configuration, std::shared_ptr<TolvaneNodeBase> node,
                      std::uint16_t maxValue, std::uint8_t stepCount);
    virtual ~ChartDataProvider();
    ChartDataProvider(const ChartDataProvider&) = delete;
    ChartDataProvider& operator=(const ChartDataProvider&) = delete;

    // The chart description as compact JSON, or an empty text when no answer came.
    virtual std::string getData(ChartPeriod period) = 0;
    // Asks the node and waits for the answer; true when it came in time and was read completely.
    bool prepareStatistics(StatisticsCallback callback);

    // The lists of one answer, as a statistics callback reads them.
    struct Series {
        std::vector<std::string> labels;
        std::vector<double> ownValues;
        std::vector<double> deviceValues;
    };
    using PointReader = void (*)(const nlohmann::json& point, Series& series);

protected:
    // The shared body of getData: ask, wait, finish, describe.
    std::string buildChart(ChartPeriod period, StatisticsCallback callback);
    // Adjusts the lists of a complete answer before they are described.
    virtual void finishStatistics() {}
    // Device values become the use of everything but the computations (the reply gives the total).
    void excludeOwnFromDevice();

    // The body of each class's statistics callback. Answers without text, answers to a request
    // that is over (timed out, replaced, provider gone) and second answers change nothing.
    static void readReply(const char* text, std::size_t length, void* context, PointReader readPoint);
    // A number of the point; integers and doubles alike, anything else raises.
    static double number(const nlohmann::json& point, const char* key);

    std::shared_ptr<IConfigurationProvider> configuration_;
    std::shared_ptr<TolvaneNodeBase> node_;
    std::int32_t maxValue_;
    std::uint8_t stepCount_;
    int period_ = static_cast<int>(ChartPeriod::Hour);
    std::vector<std::string> labels_;
    std::vector<double> ownValues_;
    std::vector<double> deviceValues_;

private:
    std::string describe() const;
};

// What every concrete provider shares: getData and its own statistics callback over the class's
// reading of one point (Provider::readPoint).
template <typename Provider>
class UsageDataProvider : public ChartDataProvider {
public:
    using ChartDataProvider::ChartDataProvider;

    std::string getData(ChartPeriod period) override { return buildChart(period, &UsageDataProvider::onStatistics); }

    static void onStatistics(const char* text, std::size_t length, void* context) {
        // Runs on an SDK thread; the request, not the provider, is the context.
        readReply(text, length, context, &Provider::readPoint);
    }
};

}  // namespace common
