/*
 * Tests common::Timer: one-shot and periodic runs, replacing and stopping an armed timer, and
 * start and stop from inside its own callback. It also tests destruction, which must wait for any
 * callback under way and leave none to run afterwards. CallCounter and Gate let a test observe and
 * hold a callback on the timer's thread. Every wait is bounded so that a broken timer fails the
 * test instead of hanging it.
 */
#include "common/Timer.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts calls of one callback; waits are bounded so a broken timer fails instead of hanging.
class CallCounter {
public:
    // The count is raised and waiters woken before extra runs, so extra already sees its own call
    // counted, and a throwing extra still leaves the call counted.
    std::function<void()> callback(std::function<void()> extra = {}) {
        return [this, extra] {
            {
                std::lock_guard lock(mutex_);
                ++calls_;
            }
            changed_.notify_all();
            if (extra) extra();
        };
    }
    bool waitFor(int atLeast, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_ >= atLeast; });
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // True when no further call arrives within the quiet time.
    bool staysAt(int expected, std::chrono::milliseconds quiet = 100ms) {
        // Only sleeps, so quiet must be longer than the due time under test, or a late call would
        // go unseen.
        std::this_thread::sleep_for(quiet);
        return calls() == expected;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

// A callback that signals when it has started and runs until released (bounded).
class Gate {
public:
    void enterAndHold() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // Bounded by 20 s, so a test that never opens the gate still releases the timer's thread.
        changed_.wait_for(lock, 20s, [&] { return open_; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// A one-shot timer, and a due time of 0 whatever repeat says.
TEST(Timer, RunsOnce) {
    struct Case {
        std::uint64_t due;
        bool repeat;
    };
    // Due 20 without repeat, due 0 without repeat and due 0 with repeat must each give exactly one
    // call within the 100 ms quiet time.
    for (const Case c : {Case{20, false}, Case{0, false}, Case{0, true}}) {
        CallCounter counter;
        common::Timer timer;
        ASSERT_TRUE(timer.start(c.due, counter.callback(), c.repeat));
        ASSERT_TRUE(counter.waitFor(1)) << c.due << " " << c.repeat;
        EXPECT_TRUE(counter.staysAt(1)) << c.due << " " << c.repeat;
    }
}

TEST(Timer, PeriodicRunsUntilStopped) {
    CallCounter counter;
    common::Timer timer;
    ASSERT_TRUE(timer.start(5, counter.callback(), true));
    ASSERT_TRUE(counter.waitFor(3));
    timer.stop();
    // Sampling only after the sleep keeps such a finishing call out of what is counted as a call
    // after the stop.
    std::this_thread::sleep_for(20ms);  // a call that was already running may still finish
    const int stopped = counter.calls();
    EXPECT_TRUE(counter.staysAt(stopped));
}

TEST(Timer, StartOnAnArmedTimerReplacesIt) {
    CallCounter first;
    CallCounter second;
    common::Timer timer;
    ASSERT_TRUE(timer.start(5, first.callback(), true));
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(timer.start(30, second.callback(), false));
    const int before = first.calls();
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_LE(first.calls(), before + 1);  // only a call already under way may still count
    const int settled = first.calls();
    EXPECT_TRUE(first.staysAt(settled));
    // The quiet time already passed in the check on first, so second is checked at once for
    // exactly one call.
    EXPECT_TRUE(second.staysAt(1, 0ms));
}

TEST(Timer, ReplacedOneShotNeverRuns) {
    CallCounter first;
    CallCounter second;
    common::Timer timer;
    ASSERT_TRUE(timer.start(60, first.callback(), false));
    ASSERT_TRUE(timer.start(10, second.callback(), false));
    ASSERT_TRUE(second.waitFor(1));
    // 150 ms is well past the first one-shot's due time of 60, so a call from it would show.
    EXPECT_TRUE(first.staysAt(0, 150ms));
}

// An expiry that was under way when its timer was replaced or stopped runs nothing: neither the
// old callback nor the replacement, which would fire at once instead of at its own due time.
TEST(Timer, AnExpiryOfAReplacedOrStoppedTimerRunsNothing) {
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped, then armed again" : "replaced");
        // A queue of its own lets the hook catch the expiry between the queue taking it up and the
        // timer running it.
        platform::timerqueue::TimerQueue queue;
        Gate gate;
        // The first expiry is held after the queue took it up, before it reaches the timer.
        std::atomic<bool> held{false};
        queue.setExpiryHookForTesting([&](platform::timerqueue::Handle) {
            // held makes only the first expiry wait at the gate; later ones pass straight through.
            if (!held.exchange(true)) gate.enterAndHold();
        });
        CallCounter first;
        CallCounter second;
        {
            common::Timer timer(queue);
            ASSERT_TRUE(timer.start(0, first.callback(), false));
            ASSERT_TRUE(gate.waitEntered());
            if (stopFirst) timer.stop();
            // The replacement is due far beyond the test's run, so any call to second could only
            // come from the stale expiry.
            ASSERT_TRUE(timer.start(600000, second.callback(), false));
            gate.open();
            // Destruction waits for the expiry still under way.
        }
        EXPECT_EQ(first.calls(), 0);
        EXPECT_EQ(second.calls(), 0);
    }
}

TEST(Timer, EmptyCallbackIsRefusedAndLeavesTheRunningTimerArmed) {
    CallCounter counter;
    common::Timer timer;
    ASSERT_TRUE(timer.start(5, counter.callback(), true));
    ASSERT_TRUE(counter.waitFor(1));
    EXPECT_FALSE(timer.start(5, {}, true));
    const int now = counter.calls();
    // Two more calls after the refused start show the first periodic callback still armed.
    EXPECT_TRUE(counter.waitFor(now + 2));
}

TEST(Timer, StopTwiceAndStopOfANewTimerDoNothing) {
    CallCounter counter;
    common::Timer timer;
    timer.stop();
    ASSERT_TRUE(timer.start(30, counter.callback(), false));
    timer.stop();
    timer.stop();
    // 120 ms is past the due time of 30, so a stop that didn't disarm would let a call through.
    EXPECT_TRUE(counter.staysAt(0, 120ms));
}

TEST(Timer, StopFromInsideTheCallback) {
    CallCounter counter;
    common::Timer timer;
    ASSERT_TRUE(timer.start(2, counter.callback([&] { timer.stop(); }), true));
    ASSERT_TRUE(counter.waitFor(1));
    EXPECT_TRUE(counter.staysAt(1));
}

TEST(Timer, StartFromInsideTheCallbackReArmsIt) {
    CallCounter counter;
    std::function<void()> rearm;
    common::Timer timer;
    rearm = counter.callback([&] {
        // calls() already includes this run, so the callback re-arms after runs 1 and 2 but not
        // after run 3, giving exactly three.
        if (counter.calls() < 3) timer.start(5, rearm, false);
    });
    ASSERT_TRUE(timer.start(5, rearm, false));
    ASSERT_TRUE(counter.waitFor(3));
    EXPECT_TRUE(counter.staysAt(3));
}

TEST(Timer, DestructionWaitsForTheRunningCallbackAndNoneRunsAfterIt) {
    CallCounter counter;
    Gate gate;
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<common::Timer>();
    ASSERT_TRUE(timer->start(1, counter.callback([&] {
        gate.enterAndHold();
        finished = true;
    }), true));
    ASSERT_TRUE(gate.waitEntered());

    auto destroyed = std::async(std::launch::async, [&] { timer.reset(); });
    // The destructor is still blocked 50 ms later, while the callback waits at the gate.
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(finished);
    // The periodic timer is due every 1 ms, so any call after destruction would show within 50 ms.
    EXPECT_TRUE(counter.staysAt(1, 50ms));
}

TEST(Timer, DestructionAlsoWaitsForACallbackOfAReplacedTimer) {
    Gate gate;
    std::atomic<bool> finished{false};
    auto timer = std::make_unique<common::Timer>();
    ASSERT_TRUE(timer->start(0, [&] {
        gate.enterAndHold();
        finished = true;
    }, false));
    ASSERT_TRUE(gate.waitEntered());
    // The callback now held belongs to a timer that has been replaced; destruction must wait for
    // it as well.
    ASSERT_TRUE(timer->start(100000, [] {}, false));

    auto destroyed = std::async(std::launch::async, [&] { timer.reset(); });
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(finished);
}

TEST(Timer, ACallbackThatReArmsDuringDestructionLeavesNoTimerBehind) {
    CallCounter counter;
    Gate gate;
    std::promise<bool> rearmed;
    auto timer = std::make_unique<common::Timer>();
    common::Timer* const raw = timer.get();
    ASSERT_TRUE(timer->start(0, counter.callback([&] {
        gate.enterAndHold();
        rearmed.set_value(raw->start(1, counter.callback(), true));
    }), false));
    ASSERT_TRUE(gate.waitEntered());

    auto destroyed = std::async(std::launch::async, [&] { timer.reset(); });
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    // A start made from the callback while the timer is being destroyed returns false and arms
    // nothing.
    EXPECT_FALSE(rearmed.get_future().get());
    EXPECT_TRUE(counter.staysAt(1, 50ms));
}

TEST(Timer, RunningCallbackFinishesOnItsOwnFunctionWhenReplaced) {
    Gate gate;
    auto token = std::make_shared<int>(7);
    std::promise<int> seen;
    common::Timer timer;
    ASSERT_TRUE(timer.start(0, [&gate, &seen, token] {
        gate.enterAndHold();
        seen.set_value(*token);  // the captured state must still be alive
    }, false));
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(timer.start(100000, [] {}, false));
    // The callback's own capture is now the only owner of the int, so reading it after the
    // replacement checks that the running callback was kept alive.
    token.reset();
    gate.open();
    auto answer = seen.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 7);
}

TEST(Timer, DestructionFromInsideTheOwnCallbackDoesNotDeadlock) {
    auto timer = std::make_unique<common::Timer>();
    std::promise<void> done;
    ASSERT_TRUE(timer->start(0, [&] {
        // Destroys the timer from its own callback; a destructor that waited for this callback
        // would block here forever.
        timer.reset();
        done.set_value();
    }, false));
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Timer, AThrowingCallbackIsLoggedAndTheTimerGoesOn) {
    testing_support::LogCapture log;
    CallCounter counter;
    common::Timer timer;
    // Each call is counted before the throw, so reaching two calls shows the periodic timer went
    // on after the first exception.
    ASSERT_TRUE(timer.start(2, counter.callback([] { throw std::runtime_error("boom"); }), true));
    ASSERT_TRUE(counter.waitFor(2));
    timer.stop();
    EXPECT_TRUE(log.contains(platform::log::Severity::error, "boom"));
}

}  // namespace
