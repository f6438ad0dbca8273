#pragma once

#include "common/InitCallback.h"
#include "common/ServiceEvent.h"
#include "common/Timer.h"
#include "common/TolvaneNodeBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace common {

// The one object that drives the compute SDK: initialisation with re-initialisation after a failure,
// availability and start flags, start and stop, statistics for the charts.
// Own it through std::shared_ptr when a post function is given: posted work holds a weak_ptr.
class TolvaneNode : public TolvaneNodeBase, public std::enable_shared_from_this<TolvaneNode> {
public:
    // Runs a task on the main thread (the application wires platform/ui's post here).
    using PostFunction = std::function<void(std::function<void()>)>;

    struct Options {
        // Empty: the work that follows an SDK callback runs on the SDK's thread.
        PostFunction post;
        std::uint64_t reconnectDelayMs = 60000;
        // Re-initialisations left; null means the process-wide budget of three.
        std::atomic<std::uint16_t>* reconnectBudget = nullptr;
    };

    TolvaneNode();
    explicit TolvaneNode(Options options);
    // Detaches the callbacks and cancels a pending re-initialisation, then cleans up the SDK before
    // anything that its callbacks use goes away.
    ~TolvaneNode() override;

    void initialize(const std::string& token, bool startRequested, NodeInitializedCallback onInitialized) override;
    bool isAvailable() const override;
    bool start() override;
    bool stop() override;
    bool isStartRequested() const override;
    bool isRunning() const override;
    // No data at once, on the calling thread, while the SDK is unavailable.
    void getComputationStatistics(ChartPeriod period, StatisticsCallback callback, void* context) override;

    // An empty callback detaches; once this returns the previous one is not running and won't run.
    void setUnavailableCallback(NodeAvailabilityCallback callback);
    void setAvailableCallback(NodeAvailabilityCallback callback);

    void handleServiceEvent(ServiceEvent event);
    // Arms the one-shot re-initialisation while the budget lasts.
    void scheduleReconnection();

private:
    friend void InitCallback(TolvaneStatus status, void* context);

    static void onServiceAvailable(void* context);
    static void onServiceUnavailable(void* context);
    static void onStartedViaTaskbar(void* context);
    static void onStoppedViaTaskbar(void* context);

    // Flags and record of an event; true when it has a notification to give.
    bool applyServiceEvent(ServiceEvent event);
    void notifyServiceEvent(ServiceEvent event);
    void onSdkServiceEvent(ServiceEvent event);
    void completeInitialization(TolvaneStatus status);
    void reinitialize();
    // Runs the task on the main thread through the post function, or here without one.
    void runOnMain(std::function<void(TolvaneNode&)> task);

    const Options options_;
    // Guards the token, the timer and closing_; the timer task takes it too.
    std::recursive_mutex reconnectMutex_;
    bool closing_ = false;
    // Held while a callback runs, so that detaching waits for it.
    std::recursive_mutex callbacksMutex_;

    std::atomic<bool> available_{false};
    std::atomic<bool> startRequested_{false};
    std::string token_;
    NodeAvailabilityCallback onUnavailable_;
    NodeAvailabilityCallback onAvailable_;
    Timer reconnectionTimer_;
    NodeInitializedCallback onInitialized_;
};

}  // namespace common
