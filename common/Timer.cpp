#include "common/Timer.h"

#include "platform/log/Log.h"

#include <exception>

namespace common {

namespace tq = platform::timerqueue;

namespace {

// Removes a timer without waiting; true when it is gone, false while its callback still runs.
bool removeNow(tq::TimerQueue& queue, tq::Handle handle) {
    return queue.remove(handle, tq::Wait::no) != tq::kErrorIoPending;
}

}  // namespace

Timer::Timer(tq::TimerQueue& queue) : state_(std::make_unique<State>()) {
    state_->queue = &queue;
}

Timer::~Timer() {
    std::vector<tq::Handle> handles;
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        handles.swap(state_->retired);
        if (state_->handle != tq::kInvalidHandle) handles.push_back(state_->handle);
        state_->handle = tq::kInvalidHandle;
    }
    // Outside the mutex: a running callback may itself be waiting for it in start or stop.
    for (tq::Handle handle : handles) state_->queue->remove(handle, tq::Wait::forCallback);
    state_->callback = nullptr;
}

bool Timer::start(std::uint64_t dueTime, std::function<void()> callback, bool repeat) {
    if (!callback) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return false;
    stop();
    state_->callback = std::move(callback);
    const auto due = static_cast<std::uint32_t>(dueTime);
    const std::uint32_t period = repeat && dueTime != 0 ? due : 0;
    state_->handle = state_->queue->create(due, period, &Timer::onExpired, state_.get());
    return state_->handle != tq::kInvalidHandle;
}

void Timer::stop() {
    std::lock_guard lock(state_->mutex);
    auto& queue = *state_->queue;
    auto& retired = state_->retired;
    std::erase_if(retired, [&queue](tq::Handle handle) { return removeNow(queue, handle); });
    if (state_->handle == tq::kInvalidHandle) return;
    if (!removeNow(queue, state_->handle)) retired.push_back(state_->handle);
    state_->handle = tq::kInvalidHandle;
}

// Runs on a timer-queue thread.
void Timer::onExpired(void* context) {
    auto& state = *static_cast<State*>(context);
    std::function<void()> callback;
    {
        std::lock_guard lock(state.mutex);
        // An expiry of a timer that was disarmed or replaced meanwhile runs nothing.
        if (state.handle != tq::TimerQueue::current()) return;
        // A copy, so that start can replace the callback while this one runs.
        callback = state.callback;
    }
    try {
        callback();
    } catch (const std::exception& e) {
        LOG_ERROR << "Timer callback failed: " << e.what();
    } catch (...) {
        LOG_ERROR << "Timer callback failed";
    }
}

}  // namespace common
