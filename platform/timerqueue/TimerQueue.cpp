/*
 * Runs timers on worker threads that all execute loop() under one mutex and one condition
 * variable. create adds an entry and starts the first thread. loop takes the earliest due entry,
 * marks it running, calls its callback without the lock, then reschedules or erases it. remove and
 * the destructor work with loop through the running and deleted flags and changed_ notifications.
 * Threads are only added, up to kMaxThreads, and are joined only by the destructor.
 */
#include "platform/timerqueue/TimerQueue.h"

#include "platform/log/Log.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace platform::timerqueue {

namespace {
// Enough for the few long callbacks of the program; a full queue delays expiries, it never drops them.
constexpr std::size_t kMaxThreads = 32;

// Set around each callback on its own thread, so current() can name the running timer.
thread_local Handle tlsCurrent = kInvalidHandle;
}  // namespace

TimerQueue::TimerQueue() = default;

TimerQueue::~TimerQueue() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // Deleted entries are never picked again, and each runner erases its own entry once its
        // callback returns, so the wait below ends when the last callback finishes.
        for (auto& [handle, entry] : timers_) entry.deleted = true;
        changed_.notify_all();
        changed_.wait(lock, [this] {
            for (const auto& [handle, entry] : timers_)
                if (entry.running) return false;
            return true;
        });
        timers_.clear();
        // Joined after the lock is let go, because each loop thread must take mutex_ again to see
        // stopping_ and return.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

Handle TimerQueue::create(std::uint32_t dueMs, std::uint32_t periodMs, Callback callback, void* context) {
    if (callback == nullptr) return kInvalidHandle;
    std::lock_guard lock(mutex_);
    if (stopping_) return kInvalidHandle;
    // Handles count up from 1, so a removed handle is not given out again by this queue.
    const Handle handle = next_++;
    Entry& entry = timers_[handle];
    entry.callback = callback;
    entry.context = context;
    entry.periodMs = periodMs;
    entry.due = Clock::now() + std::chrono::milliseconds(dueMs);
    if (threads_.empty()) threads_.emplace_back([this] { loop(); });
    // Wakes a waiting thread, so a new timer that is due sooner than its current wait is seen.
    changed_.notify_all();
    return handle;
}

int TimerQueue::remove(Handle handle, Wait wait) {
    std::unique_lock lock(mutex_);
    auto it = timers_.find(handle);
    if (it == timers_.end()) return kErrorInvalidHandle;
    Entry& entry = it->second;
    // A one-shot timer that has already run stays in the map unscheduled until it is removed here.
    if (!entry.running) {
        timers_.erase(it);
        changed_.notify_all();
        return kSuccess;
    }
    entry.deleted = true;
    // On the runner's own thread a wait could never end, because the callback cannot return while
    // it waits.
    if (wait == Wait::no || entry.runner == std::this_thread::get_id()) return kErrorIoPending;
    // The runner erases the deleted entry and notifies after its callback returns.
    changed_.wait(lock, [&] { return timers_.find(handle) == timers_.end(); });
    return kSuccess;
}

Handle TimerQueue::current() {
    return tlsCurrent;
}

void TimerQueue::setExpiryHookForTesting(std::function<void(Handle)> hook) {
    std::lock_guard lock(mutex_);
    expiryHook_ = std::move(hook);
}

void TimerQueue::loop() {
    // Named, so that a profile tells its wake-ups from the others'.
    pthread_setname_np(pthread_self(), "timer queue");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            const Entry& entry = it->second;
            if (!entry.scheduled || entry.running || entry.deleted) continue;
            if (next == timers_.end() || entry.due < next->second.due) next = it;
        }
        if (next == timers_.end() || next->second.due > Clock::now()) {
            // idle_ counts threads that are waiting, so a thread about to run a callback knows
            // whether another is still watching the timers.
            ++idle_;
            if (next == timers_.end()) {
                changed_.wait(lock);
            } else {
                // A copy: the entry may go while this thread waits.
                const Clock::time_point due = next->second.due;
                changed_.wait_until(lock, due);
            }
            --idle_;
            continue;
        }

        const Handle handle = next->first;
        Entry& entry = next->second;
        entry.running = true;
        entry.runner = std::this_thread::get_id();
        // A one-shot timer is unscheduled before the lock is let go, so no other thread picks it
        // again.
        if (entry.periodMs == 0) entry.scheduled = false;
        const Callback callback = entry.callback;
        void* const context = entry.context;
        const auto hook = expiryHook_;
        // Keep one thread waiting for the next expiry while this one runs a callback.
        if (idle_ == 0 && threads_.size() < kMaxThreads) threads_.emplace_back([this] { loop(); });
        lock.unlock();

        if (hook) hook(handle);
        tlsCurrent = handle;
        // Catching here keeps an exception out of the thread function, where it would call
        // std::terminate.
        try {
            callback(context);
        } catch (const std::exception& e) {
            LOG_ERROR << "Timer callback failed: " << e.what();
        } catch (...) {
            LOG_ERROR << "Timer callback failed";
        }
        tlsCurrent = kInvalidHandle;

        lock.lock();
        // The entry is looked up again by handle because the lock was let go during the callback.
        auto it = timers_.find(handle);
        if (it != timers_.end()) {
            Entry& done = it->second;
            done.running = false;
            if (done.deleted) {
                timers_.erase(it);
            } else if (done.periodMs != 0) {
                // Example: with a period of 100 ms, due at 1000 ms and finished at 1250 ms, the
                // next due time is max(1100, 1250) = 1250, so missed expiries run once, not in a
                // burst.
                done.due = std::max(done.due + std::chrono::milliseconds(done.periodMs), Clock::now());
            }
        }
        // Wakes remove callers, the destructor and idle loops.
        changed_.notify_all();
    }
}

TimerQueue& defaultQueue() {
    static TimerQueue* const queue = new TimerQueue;
    return *queue;
}

}  // namespace platform::timerqueue
