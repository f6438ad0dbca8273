/*
 * Tests TimerQueue: create takes a first delay, a repeat period where zero means a one-shot, a
 * callback and its context, and returns a handle. The tests also cover remove with and without
 * Wait::forCallback, current() inside a callback, and a destructor that waits for callbacks. Probe
 * counts calls under a mutex and can make a callback block until the test releases it. Every wait
 * has a timeout, so a faulty queue fails a test instead of hanging it.
 */
#include "platform/timerqueue/TimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using platform::timerqueue::Handle;
using platform::timerqueue::kErrorInvalidHandle;
using platform::timerqueue::kErrorIoPending;
using platform::timerqueue::kInvalidHandle;
using platform::timerqueue::kSuccess;
using platform::timerqueue::TimerQueue;
using platform::timerqueue::Wait;

// Shared between a test and its callbacks; every wait is bounded.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool release = false;
    std::function<void(Probe&)> body;

    // The call is counted and announced before body runs, so waitCalls sees it even while body
    // blocks in hold.
    static void callback(void* context) {
        auto& probe = *static_cast<Probe*>(context);
        {
            std::lock_guard lock(probe.mutex);
            ++probe.calls;
        }
        probe.changed.notify_all();
        // body runs after the lock is released because hold locks the same non-recursive mutex.
        if (probe.body) probe.body(probe);
    }

    bool waitCalls(int atLeast, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        // The predicate form ignores spurious wakeups and returns false on timeout, which callers
        // assert on.
        return changed.wait_for(lock, timeout, [&] { return calls >= atLeast; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Called from a callback: blocks until the test sets release.
    void hold() {
        std::unique_lock lock(mutex);
        // The bound lets a held callback return even if the test fails before letGo, so queue
        // destruction can still finish.
        changed.wait_for(lock, 20s, [&] { return release; });
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
};

class TimerQueueTest : public ::testing::Test {
protected:
    // A fresh queue per test, whose destruction at test end waits for any callback still running.
    TimerQueue queue;
};

TEST_F(TimerQueueTest, OneShotRunsOnceAndKeepsItsHandleUntilRemoved) {
    Probe probe;
    const Handle handle = queue.create(10, 0, &Probe::callback, &probe);
    ASSERT_NE(handle, kInvalidHandle);
    ASSERT_TRUE(probe.waitCalls(1));
    // The pause shows a zero period never rearms the timer.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.count(), 1);
    EXPECT_EQ(queue.remove(handle), kSuccess);
    // The expired one-shot's handle stays valid until the first remove and is gone after it.
    EXPECT_EQ(queue.remove(handle), kErrorInvalidHandle);
}

TEST_F(TimerQueueTest, PeriodicRunsUntilRemoved) {
    Probe probe;
    const Handle handle = queue.create(0, 5, &Probe::callback, &probe);
    ASSERT_TRUE(probe.waitCalls(3));
    // forCallback returns only after any running callback has finished, so the count is stable
    // afterwards.
    EXPECT_EQ(queue.remove(handle, Wait::forCallback), kSuccess);
    const int after = probe.count();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(probe.count(), after);
}

TEST_F(TimerQueueTest, InvalidArgumentsAndUnknownHandles) {
    EXPECT_EQ(queue.create(0, 0, nullptr, nullptr), kInvalidHandle);
    EXPECT_EQ(queue.remove(kInvalidHandle), kErrorInvalidHandle);
    // A handle this queue never issued is rejected like the invalid one.
    EXPECT_EQ(queue.remove(12345), kErrorInvalidHandle);
    // Outside a callback there is no current timer.
    EXPECT_EQ(TimerQueue::current(), kInvalidHandle);
}

TEST_F(TimerQueueTest, RemoveWhileTheCallbackRunsIsPendingAndTheBlockingFormWaits) {
    Probe probe;
    probe.body = [](Probe& p) { p.hold(); };
    const Handle handle = queue.create(0, 1, &Probe::callback, &probe);
    ASSERT_TRUE(probe.waitCalls(1));

    // A plain remove during the callback reports pending; repeating it gives the same answer
    // rather than losing the handle.
    EXPECT_EQ(queue.remove(handle), kErrorIoPending);
    EXPECT_EQ(queue.remove(handle), kErrorIoPending);

    auto blocking = std::async(std::launch::async, [&] { return queue.remove(handle, Wait::forCallback); });
    // The blocking form must still be waiting while the callback is held.
    EXPECT_EQ(blocking.wait_for(50ms), std::future_status::timeout);
    probe.letGo();
    ASSERT_EQ(blocking.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocking.get(), kSuccess);

    // Removed when the callback returned: no further expiry of the periodic timer.
    EXPECT_EQ(queue.remove(handle), kErrorInvalidHandle);
    std::this_thread::sleep_for(30ms);
    // Only one call ever ran, although the period is 1, because the callback was held until the
    // removal took effect.
    EXPECT_EQ(probe.count(), 1);
}

TEST_F(TimerQueueTest, BlockingRemoveFromTheOwnCallbackDoesNotDeadlock) {
    Probe probe;
    std::promise<int> result;
    // A blocking remove of its own timer from inside the callback returns pending instead of
    // waiting on itself.
    probe.body = [&](Probe&) { result.set_value(queue.remove(TimerQueue::current(), Wait::forCallback)); };
    queue.create(0, 2, &Probe::callback, &probe);
    auto answer = result.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), kErrorIoPending);
    std::this_thread::sleep_for(30ms);
    // The timer is still removed once the callback returns, so the period never fires again.
    EXPECT_EQ(probe.count(), 1);
}

TEST_F(TimerQueueTest, ALongCallbackDoesNotHoldBackOtherTimers) {
    Probe slow;
    slow.body = [](Probe& p) { p.hold(); };
    Probe quick;
    const Handle slowHandle = queue.create(0, 0, &Probe::callback, &slow);
    ASSERT_TRUE(slow.waitCalls(1));
    const Handle quickHandle = queue.create(5, 5, &Probe::callback, &quick);
    // quick must fire three times while slow is held, so timers' callbacks run concurrently.
    EXPECT_TRUE(quick.waitCalls(3));
    // Releasing slow first keeps the blocking remove from waiting out hold's timeout.
    slow.letGo();
    EXPECT_EQ(queue.remove(slowHandle, Wait::forCallback), kSuccess);
    EXPECT_EQ(queue.remove(quickHandle, Wait::forCallback), kSuccess);
}

TEST_F(TimerQueueTest, CallbacksKnowTheirTimer) {
    Probe probe;
    std::promise<Handle> seen;
    probe.body = [&](Probe&) { seen.set_value(TimerQueue::current()); };
    const Handle handle = queue.create(0, 0, &Probe::callback, &probe);
    auto answer = seen.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), handle);
}

TEST(TimerQueueLifetime, DestroyingTheQueueWaitsForRunningCallbacks) {
    Probe probe;
    std::atomic<bool> finished{false};
    probe.body = [&](Probe&) {
        std::this_thread::sleep_for(50ms);
        finished = true;
    };
    {
        TimerQueue queue;
        queue.create(0, 1, &Probe::callback, &probe);
        ASSERT_TRUE(probe.waitCalls(1));
    }
    // The destructor returned only after the 50ms body finished, and no call follows it.
    EXPECT_TRUE(finished);
    const int after = probe.count();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe.count(), after);
}

TEST(TimerQueueLifetime, TheDefaultQueueIsOneObject) {
    EXPECT_EQ(&platform::timerqueue::defaultQueue(), &platform::timerqueue::defaultQueue());
}

}  // namespace
