/*
 * Tests app::BackendWorker, which runs submitted jobs on a thread of its own and hands each job's
 * returned continuation to the main thread through the Post callback it is built with. Posted
 * collects everything the worker posts and runs it only when the test calls run(), so each test
 * decides when answers reach the "main thread". The tests cover job order and thread, defer and
 * deferAfter, stop with runAnswers, logged failures, and answers that arrive after the worker is
 * destroyed.
 */
#include "app/core/BackendWorker.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The main thread's queue as the worker sees it: what it posts waits until the test runs it.
class Posted {
  public:
    // The returned callback captures this, so a Posted must outlive every worker it is given to.
    app::BackendWorker::Post post() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(work));
        };
    }
    // The queue is swapped out under the lock and run without it, so work that posts more work
    // lands in the next run() instead of this one; the count is of the work taken in this pass.
    std::size_t run() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(queue);
        }
        for (auto& work : now) work();
        return now.size();
    }

  private:
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
};

TEST(BackendWorker, JobsRunInOrderOnTheWorkerAndTheirAnswersOnTheMainThread) {
    Posted posted;
    app::BackendWorker worker(posted.post());
    const auto main = std::this_thread::get_id();
    std::vector<int> ran;
    std::vector<int> answered;
    std::atomic<bool> offMain{true};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(worker.submit([&, i]() -> app::IBackendQueue::Continuation {
            // Atomic because the jobs write it on the worker thread; once any job runs on the main
            // thread it stays false.
            offMain = offMain && std::this_thread::get_id() != main;
            ran.push_back(i);
            return [&, i] { answered.push_back(i * 10); };
        }));
    }
    ASSERT_TRUE(worker.waitIdle(10s));
    EXPECT_TRUE(answered.empty());  // nothing runs on the main thread until its queue does
    posted.run();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    // Answer i pushes i * 10, so jobs 0 to 4 give 0, 10, 20, 30, 40 in submit order.
    EXPECT_EQ(answered, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_TRUE(offMain);
}

TEST(BackendWorker, DeferredWorkRunsAfterTheCurrentCall) {
    Posted posted;
    app::BackendWorker worker(posted.post());
    bool ran = false;
    // defer goes through the posted queue rather than calling back at once, so ran stays false
    // until run().
    worker.defer([&] { ran = true; });
    EXPECT_FALSE(ran);
    posted.run();
    EXPECT_TRUE(ran);
}

TEST(BackendWorker, StopRunsTheQueuedJobsAndRefusesNewOnes) {
    Posted posted;
    app::BackendWorker worker(posted.post());
    std::atomic<int> ran{0};
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        worker.submit([&]() -> app::IBackendQueue::Continuation {
            // The sleeps keep jobs still queued when stop() is called, so ran == 3 shows that stop
            // waits for all of them.
            std::this_thread::sleep_for(20ms);
            ++ran;
            return [&] { ++answered; };
        });
    }
    worker.stop();
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(worker.submit([]() -> app::IBackendQueue::Continuation { return {}; }));
    // At shutdown the answers are taken without the main loop.
    worker.runAnswers();
    EXPECT_EQ(answered, 3);
    // What was posted before finds them taken.
    posted.run();
    EXPECT_EQ(answered, 3);
}

TEST(BackendWorker, AFailingJobOrAnswerIsLoggedAndTheOthersGoOn) {
    testing_support::LogCapture logs;
    Posted posted;
    app::BackendWorker worker(posted.post());
    int answered = 0;
    // The first job throws, the second's answer throws, and the third must still be answered
    // exactly once.
    worker.submit([]() -> app::IBackendQueue::Continuation { throw std::runtime_error("no route"); });
    worker.submit(
        []() -> app::IBackendQueue::Continuation { return [] { throw std::runtime_error("bad answer"); }; });
    worker.submit([&]() -> app::IBackendQueue::Continuation { return [&] { ++answered; }; });
    ASSERT_TRUE(worker.waitIdle(10s));
    posted.run();
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to run a backend request: no route"));
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to take a backend answer: bad answer"));
}

TEST(BackendWorker, AnswersPostedAfterTheWorkerIsGoneDoNothing) {
    Posted posted;
    bool answered = false;
    {
        app::BackendWorker worker(posted.post());
        worker.submit([&]() -> app::IBackendQueue::Continuation { return [&] { answered = true; }; });
        ASSERT_TRUE(worker.waitIdle(10s));
    }
    // The worker's answer was posted before it was destroyed; running it now must not touch
    // answered.
    posted.run();
    EXPECT_FALSE(answered);
}

// Work deferred for later reaches the main thread once its delay has passed, in the order of the
// delays, and never after a stop.
TEST(BackendWorker, DeferredWorkComesAfterItsDelayAndNotAfterAStop) {
    Posted posted;
    std::vector<int> ran;
    {
        app::BackendWorker worker(posted.post());
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point first;
        // Deferred in reverse order of their delays, so the expected {1, 2} shows ordering by
        // delay, not by call.
        worker.deferAfter(120ms, [&] { ran.push_back(2); });
        worker.deferAfter(40ms, [&] {
            first = std::chrono::steady_clock::now();
            ran.push_back(1);
        });
        // A job meanwhile is not held up by the waits.
        std::atomic<bool> jobRan{false};
        worker.submit([&]() -> app::IBackendQueue::Continuation {
            jobRan = true;
            return {};
        });
        ASSERT_TRUE(worker.waitIdle(10s));
        EXPECT_TRUE(jobRan);
        // Polls for at most 1000 × 5 ms = 5 s, running posted work each pass, until both deferrals
        // have arrived.
        for (int i = 0; i < 1000 && ran.size() < 2; ++i) {
            std::this_thread::sleep_for(5ms);
            posted.run();
        }
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        EXPECT_GE(first - start, 40ms);
        worker.deferAfter(50ms, [&] { ran.push_back(3); });
        worker.stop();
        worker.deferAfter(0ms, [&] { ran.push_back(4); });
    }
    // 80 ms is longer than the 50 ms delay, so work 3 would have been posted by now had it
    // survived the stop.
    std::this_thread::sleep_for(80ms);
    posted.run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
