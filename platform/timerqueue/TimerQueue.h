#pragma once
// A timer queue with threads of its own: timers run a callback once after a delay, or periodically,
// on one of the queue's threads. Deleting a timer whose callback is running answers "pending" (or
// waits for it, when asked to); both deletions may be called from inside a callback.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::timerqueue {

using Handle = std::uint64_t;
using Callback = void (*)(void* context);

// All bits set, like the system's invalid handle.
inline constexpr Handle kInvalidHandle = ~Handle{0};

// Results of a deletion.
inline constexpr int kSuccess = 0;
inline constexpr int kErrorInvalidHandle = 6;  // no such timer (never created, or already deleted)
inline constexpr int kErrorIoPending = 997;    // the callback is running; the timer goes when it returns

enum class Wait { no, forCallback };

class TimerQueue {
public:
    TimerQueue();
    // Deletes every timer and waits for running callbacks. Never call it from a callback of this queue.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // First expiry after dueMs, then every periodMs (0: once). Returns kInvalidHandle when the
    // callback is null.
    Handle create(std::uint32_t dueMs, std::uint32_t periodMs, Callback callback, void* context);

    // Wait::no never blocks: while the timer's callback runs it answers kErrorIoPending, and the
    // timer is removed when the callback returns; no further expiry is run. Wait::forCallback
    // waits for a running callback and answers kSuccess, except on the callback's own thread,
    // where it cannot wait and behaves as Wait::no.
    int remove(Handle handle, Wait wait = Wait::no);

    // The timer whose callback runs on the calling thread, kInvalidHandle outside a callback.
    static Handle current();

    // Called on the queue's thread once an expiry is under way (the timer counts as running) and
    // before its callback, without the queue's lock: tests meet an expiry there. Empty: none.
    void setExpiryHookForTesting(std::function<void(Handle)> hook);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Callback callback = nullptr;
        void* context = nullptr;
        std::uint32_t periodMs = 0;
        Clock::time_point due;
        bool scheduled = true;  // false once a one-shot timer has run
        bool running = false;
        bool deleted = false;
        std::thread::id runner;
    };

    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Handle, Entry> timers_;
    std::vector<std::thread> threads_;
    std::function<void(Handle)> expiryHook_;
    std::size_t idle_ = 0;
    Handle next_ = 1;
    bool stopping_ = false;
};

// The process's default queue. It is never destroyed, so timers released during static
// destruction still find it.
TimerQueue& defaultQueue();

}  // namespace platform::timerqueue
