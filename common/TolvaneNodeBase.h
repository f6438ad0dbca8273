#pragma once

#include "common/ChartPeriod.h"
#include "common/TolvaneStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace common {

using NodeAvailabilityCallback = std::function<void()>;
using NodeInitializedCallback = std::function<void(TolvaneStatus)>;
// Receives the statistics reply (UTF-8 JSON, length bytes; no text when there is no data) and the
// context given with the request.
using StatisticsCallback = void (*)(const char* text, std::size_t length, void* context);

// What a chart period asks of the SDK: seconds back from now, and points.
struct StatisticsWindow {
    std::int64_t span;
    std::uint16_t points;
};
StatisticsWindow statisticsWindow(ChartPeriod period);

// The compute node as the rest of the program sees it. All operations may be called from any thread.
class TolvaneNodeBase {
public:
    TolvaneNodeBase() = default;
    // Cleans up the SDK, unless a derived class did so already.
    virtual ~TolvaneNodeBase();
    TolvaneNodeBase(const TolvaneNodeBase&) = delete;
    TolvaneNodeBase& operator=(const TolvaneNodeBase&) = delete;

    virtual void initialize(const std::string& token, bool startRequested, NodeInitializedCallback onInitialized) = 0;
    virtual bool isAvailable() const = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool isStartRequested() const = 0;
    virtual bool isRunning() const = 0;
    // Asks the SDK for the period's window; the SDK answers once, on a thread of its own.
    virtual void getComputationStatistics(ChartPeriod period, StatisticsCallback callback, void* context);
    virtual std::string getVersion() const;

protected:
    // TolvaneCleanUp, once per node: afterwards no SDK callback runs.
    void cleanUp();

private:
    std::atomic<bool> cleanedUp_{false};
};

}  // namespace common
