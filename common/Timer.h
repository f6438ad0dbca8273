#pragma once

#include "platform/timerqueue/TimerQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace common {

// Runs a callback once after a delay, or periodically, on a timer-queue thread.
// start and stop may be called from any thread, the callback's own included. Destruction waits for a
// running callback of this timer (unless it runs on the destroying thread) and no callback starts after it.
class Timer {
public:
    struct State {
        platform::timerqueue::TimerQueue* queue = nullptr;
        std::recursive_mutex mutex;
        platform::timerqueue::Handle handle = platform::timerqueue::kInvalidHandle;
        std::function<void()> callback;
        // Timers disarmed while their callback ran; destruction waits for them too.
        std::vector<platform::timerqueue::Handle> retired;
        // Set by destruction: a callback that is still running cannot arm the timer again.
        bool closing = false;
    };

    // On the process's default queue unless a test hands in its own (it must outlive the timer).
    explicit Timer(platform::timerqueue::TimerQueue& queue = platform::timerqueue::defaultQueue());
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms the timer; a timer already armed is replaced. Due time 0 runs once whatever repeat says.
    // Returns false, changing nothing, when the callback is empty or the timer is being destroyed;
    // false also when arming failed.
    virtual bool start(std::uint64_t dueTime, std::function<void()> callback, bool repeat);
    // Disarms the timer; does not wait for a running callback.
    void stop();

private:
    static void onExpired(void* context);

    std::unique_ptr<State> state_;
};

}  // namespace common
