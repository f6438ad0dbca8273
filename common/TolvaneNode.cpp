#include "common/TolvaneNode.h"

#include "platform/log/Log.h"

#include <exception>

namespace common {
namespace {

std::atomic<std::uint16_t>& processReconnectBudget() {
    static std::atomic<std::uint16_t> budget{3};
    return budget;
}

// Takes one unit of the budget; false when it is spent.
bool takeOne(std::atomic<std::uint16_t>& budget) {
    auto left = budget.load();
    do {
        if (left == 0) return false;
    } while (!budget.compare_exchange_weak(left, static_cast<std::uint16_t>(left - 1)));
    return true;
}

}  // namespace

void InitCallback(TolvaneStatus status, void* context) {
    // Runs on an SDK thread: only the flags change here, the rest is posted.
    auto* node = static_cast<TolvaneNode*>(context);
    if (node == nullptr) return;
    if (status == TolvaneStatusFailed) {
        node->applyServiceEvent(ServiceEvent::Unavailable);
        LOG_ERROR << "Failed to initialize Tolvane, schedule reconnection";
        node->runOnMain([](TolvaneNode& self) {
            self.notifyServiceEvent(ServiceEvent::Unavailable);
            self.scheduleReconnection();
        });
        return;
    }
    node->available_.exchange(true);
    node->runOnMain([status](TolvaneNode& self) { self.completeInitialization(status); });
}

TolvaneNode::TolvaneNode() : TolvaneNode(Options{}) {}

TolvaneNode::TolvaneNode(Options options) : options_(std::move(options)) {}

TolvaneNode::~TolvaneNode() {
    {
        std::lock_guard lock(reconnectMutex_);
        closing_ = true;
        reconnectionTimer_.stop();
    }
    {
        std::lock_guard lock(callbacksMutex_);
        onInitialized_ = nullptr;
        onAvailable_ = nullptr;
        onUnavailable_ = nullptr;
    }
    cleanUp();
}

void TolvaneNode::initialize(const std::string& token, bool startRequested, NodeInitializedCallback onInitialized) {
    startRequested_.exchange(startRequested);
    {
        std::lock_guard lock(reconnectMutex_);
        token_ = token;
    }
    {
        std::lock_guard lock(callbacksMutex_);
        onInitialized_ = std::move(onInitialized);
    }
    TolvaneShowStatusDialog(0);
    TolvaneShowTrayIcon(0);
    std::lock_guard lock(reconnectMutex_);
    TolvaneInitWithAPIToken(token_.c_str(), 0, InitCallback, this);
}

bool TolvaneNode::isAvailable() const { return available_.load(); }

bool TolvaneNode::start() {
    if (!available_.load() || TolvaneStart() != 0) {
        startRequested_.exchange(true);
        return false;
    }
    bool started = false;
    if (TolvaneIsStarted(&started) == 0) startRequested_.exchange(started);
    return startRequested_.load();
}

bool TolvaneNode::stop() {
    if (!available_.load() || TolvaneStop() != 0) {
        startRequested_.exchange(false);
        return false;
    }
    bool started = false;
    if (TolvaneIsStarted(&started) == 0) startRequested_.exchange(started);
    return !startRequested_.load();
}

bool TolvaneNode::isStartRequested() const { return startRequested_.load(); }

bool TolvaneNode::isRunning() const { return available_.load() && startRequested_.load(); }

void TolvaneNode::getComputationStatistics(ChartPeriod period, StatisticsCallback callback, void* context) {
    if (callback == nullptr) return;
    if (!available_.load()) {
        callback(nullptr, 0, context);
        return;
    }
    TolvaneNodeBase::getComputationStatistics(period, callback, context);
}

void TolvaneNode::setUnavailableCallback(NodeAvailabilityCallback callback) {
    std::lock_guard lock(callbacksMutex_);
    onUnavailable_ = std::move(callback);
}

void TolvaneNode::setAvailableCallback(NodeAvailabilityCallback callback) {
    std::lock_guard lock(callbacksMutex_);
    onAvailable_ = std::move(callback);
}

void TolvaneNode::handleServiceEvent(ServiceEvent event) {
    if (applyServiceEvent(event)) notifyServiceEvent(event);
}

bool TolvaneNode::applyServiceEvent(ServiceEvent event) {
    switch (event) {
    case ServiceEvent::Unavailable:
        LOG_ERROR << "Tolvane is unavailable";
        available_.exchange(false);
        return true;
    case ServiceEvent::Available:
        LOG_INFO << "Tolvane connection has been restored";
        available_.exchange(true);
        return true;
    case ServiceEvent::StoppedViaTaskbar:
        LOG_INFO << "Client externally stopped";
        startRequested_.exchange(false);
        return false;
    case ServiceEvent::StartedViaTaskbar:
        LOG_INFO << "Client externally started";
        startRequested_.exchange(true);
        return false;
    }
    LOG_WARNING << "Unknown Tolvane connection status";
    return false;
}

void TolvaneNode::notifyServiceEvent(ServiceEvent event) {
    std::lock_guard lock(callbacksMutex_);
    const auto& callback = event == ServiceEvent::Available ? onAvailable_ : onUnavailable_;
    if (!callback) return;
    try {
        callback();
    } catch (const std::exception& e) {
        LOG_ERROR << "Node callback failed: " << e.what();
    }
}

void TolvaneNode::onSdkServiceEvent(ServiceEvent event) {
    if (applyServiceEvent(event))
        runOnMain([event](TolvaneNode& self) { self.notifyServiceEvent(event); });
}

void TolvaneNode::onServiceAvailable(void* context) {
    // Runs on an SDK thread.
    if (context != nullptr) static_cast<TolvaneNode*>(context)->onSdkServiceEvent(ServiceEvent::Available);
}

void TolvaneNode::onServiceUnavailable(void* context) {
    // Runs on an SDK thread.
    if (context != nullptr) static_cast<TolvaneNode*>(context)->onSdkServiceEvent(ServiceEvent::Unavailable);
}

void TolvaneNode::onStartedViaTaskbar(void* context) {
    // Runs on an SDK thread.
    if (context != nullptr) static_cast<TolvaneNode*>(context)->onSdkServiceEvent(ServiceEvent::StartedViaTaskbar);
}

void TolvaneNode::onStoppedViaTaskbar(void* context) {
    // Runs on an SDK thread.
    if (context != nullptr) static_cast<TolvaneNode*>(context)->onSdkServiceEvent(ServiceEvent::StoppedViaTaskbar);
}

void TolvaneNode::completeInitialization(TolvaneStatus status) {
    if (available_.load()) {
        TolvaneSetServiceAvailableCallback(&TolvaneNode::onServiceAvailable, this);
        TolvaneSetServiceUnavailableCallback(&TolvaneNode::onServiceUnavailable, this);
        TolvaneStartedViaTaskbarCallback(&TolvaneNode::onStartedViaTaskbar, this);
        TolvaneStoppedViaTaskbarCallback(&TolvaneNode::onStoppedViaTaskbar, this);
        LOG_INFO << "Tolvane is initialized";
    }
    if (available_.load() && startRequested_.load()) {
        start();
        LOG_INFO << "Client status is restored";
    }
    if (!available_.load()) return;
    std::lock_guard lock(callbacksMutex_);
    if (!onInitialized_) return;
    try {
        onInitialized_(status);
    } catch (const std::exception& e) {
        LOG_ERROR << "Node callback failed: " << e.what();
    }
}

void TolvaneNode::scheduleReconnection() {
    std::lock_guard lock(reconnectMutex_);
    if (closing_) return;
    auto& budget = options_.reconnectBudget != nullptr ? *options_.reconnectBudget : processReconnectBudget();
    if (!takeOne(budget)) return;
    if (!reconnectionTimer_.start(options_.reconnectDelayMs, [this] { reinitialize(); }, false)) {
        LOG_ERROR << "Failed to arm the Tolvane reconnection timer";
    }
}

void TolvaneNode::reinitialize() {
    // Runs on a timer-queue thread; the node's destruction disarms the timer under the same mutex.
    std::lock_guard lock(reconnectMutex_);
    if (closing_) return;
    LOG_INFO << "Trying to re-initialize Tolvane";
    TolvaneInitWithAPIToken(token_.c_str(), 0, InitCallback, this);
}

void TolvaneNode::runOnMain(std::function<void(TolvaneNode&)> task) {
    std::weak_ptr<TolvaneNode> weak = weak_from_this();
    if (!options_.post || weak.expired()) {
        // Being destroyed, or not owned by a shared_ptr: posted work could not reach it safely.
        if (!options_.post) task(*this);
        return;
    }
    options_.post([weak = std::move(weak), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

}  // namespace common
