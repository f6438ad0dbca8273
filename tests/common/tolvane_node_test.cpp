/*
 * Tests TolvaneNode, which initialises the Tolvane SDK with a key and starts and stops it on
 * request. It tracks availability and running state from the SDK's service events, and
 * re-initialises after a failure while a shared budget lasts. The TolvaneTest functions set what
 * the SDK returns, fire its events and count its calls; SetUp and TearDown reset them. When
 * options.post is set, the node's callbacks go through that post function instead of running on
 * the SDK thread, and work posted for a destroyed node does nothing.
 */
#include "common/TolvaneNode.h"

#include "platform/tolvane/TolvaneTest.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using common::ServiceEvent;
using common::TolvaneNode;
using platform::log::Severity;
using namespace std::chrono_literals;

// Waits until the condition holds, at most for the time given.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2000ms) {
    // Polls every millisecond and returns false once the limit has passed without the condition
    // holding.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool sdkStarted() {
    bool started = false;
    // Counts as started only when the query itself succeeds by returning 0 and also reports
    // started.
    return TolvaneIsStarted(&started) == 0 && started;
}

// A main-thread queue as the application's post gives it.
class PostQueue {
public:
    TolvaneNode::PostFunction function() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    // Swaps the tasks out under the lock and runs them outside it, so a task may post again
    // without deadlocking; such posts wait for the next runAll. Returns how many tasks ran.
    std::size_t runAll() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        return tasks.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

class TolvaneNodeTest : public ::testing::Test {
protected:
    void SetUp() override { TolvaneTestReset(); }
    void TearDown() override { TolvaneTestReset(); }

    TolvaneNode::Options quickOptions() {
        TolvaneNode::Options options;
        options.reconnectDelayMs = 5;
        // A 5 ms reconnect delay keeps retries quick; the budget points at the fixture's counter
        // so tests can read and set it.
        options.reconnectBudget = &budget;
        return options;
    }

    void initialize(TolvaneNode& node, bool startRequested = true) {
        node.initialize("sdk-key", startRequested, [this](TolvaneStatus status) {
            initializedStatuses.push_back(status);
        });
        // Waits up to 2000 ms for the SDK's pending work; every caller requires it to report 1.
        ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    }

    // Re-initialisations left; every node in a test spends from this one counter.
    std::atomic<std::uint16_t> budget{3};
    std::vector<TolvaneStatus> initializedStatuses;
};

TEST_F(TolvaneNodeTest, SuccessfulInitialisationStartsAndNotifies) {
    TolvaneNode node(quickOptions());
    initialize(node);
    EXPECT_TRUE(node.isAvailable());
    EXPECT_TRUE(node.isRunning());
    EXPECT_TRUE(sdkStarted());
    EXPECT_EQ(initializedStatuses, std::vector<TolvaneStatus>{TolvaneStatusInitialized});
    // A normal start shows neither the status dialog nor the tray icon.
    EXPECT_EQ(TolvaneTestStatusDialogShown(), 0);
    EXPECT_EQ(TolvaneTestTrayIconShown(), 0);
    char token[32];
    TolvaneTestLastToken(token, sizeof token);
    EXPECT_STREQ(token, "sdk-key");
    EXPECT_EQ(TolvaneTestCallCount("TolvaneStartedViaTaskbarCallback"), 1u);
    EXPECT_EQ(node.getVersion(), TolvaneGetVersion());
}

TEST_F(TolvaneNodeTest, StartBeforeInitialisationIsKeptForLater) {
    TolvaneNode node(quickOptions());
    TolvaneTestSetInitDelayMs(50);
    node.initialize("sdk-key", false, {});
    // start returns false while the SDK is still initialising, but the request is kept and acted
    // on once initialisation ends 50 ms later.
    EXPECT_FALSE(node.start());
    EXPECT_TRUE(node.isStartRequested());
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    EXPECT_TRUE(sdkStarted());
    EXPECT_TRUE(node.isRunning());
}

TEST_F(TolvaneNodeTest, StopBeforeInitialisationKeepsTheNodeStopped) {
    TolvaneNode node(quickOptions());
    TolvaneTestSetInitDelayMs(50);
    node.initialize("sdk-key", true, {});
    EXPECT_FALSE(node.stop());
    EXPECT_FALSE(node.isStartRequested());
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    EXPECT_TRUE(node.isAvailable());
    // stop clears the start request before initialisation ends, so TolvaneStart is never called.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneStart"), 0u);
}

TEST_F(TolvaneNodeTest, StartAndStopFollowTheSdk) {
    TolvaneNode node(quickOptions());
    initialize(node, false);
    EXPECT_TRUE(node.start());
    EXPECT_TRUE(node.stop());
    EXPECT_FALSE(node.isStartRequested());

    TolvaneTestSetStartResult(5);
    EXPECT_FALSE(node.start());
    EXPECT_TRUE(node.isStartRequested()) << "a failed start is remembered as intent";
    TolvaneTestSetStartResult(0);
    // A non-zero result from the started query means the node can't confirm the stop, so it keeps
    // the request flag set.
    TolvaneTestSetIsStartedResult(4);
    EXPECT_FALSE(node.stop()) << "the flag stays when the SDK can't tell";
    EXPECT_TRUE(node.isStartRequested());
}

TEST_F(TolvaneNodeTest, FailedInitialisationIsUnavailabilityAndReconnects) {
    testing_support::LogCapture log;
    TolvaneTestSetInitStatus(TolvaneStatusFailed);
    std::atomic<int> unavailable{0};
    TolvaneNode node(quickOptions());
    node.setUnavailableCallback([&] { ++unavailable; });
    initialize(node);
    EXPECT_FALSE(node.isAvailable());
    EXPECT_TRUE(node.isStartRequested());
    EXPECT_GE(unavailable, 1);
    EXPECT_TRUE(initializedStatuses.empty());
    EXPECT_TRUE(log.contains(Severity::error, "Failed to initialize Tolvane, schedule reconnection"));
    EXPECT_TRUE(log.contains(Severity::error, "Tolvane is unavailable"));

    // Every failure spends one re-initialisation; after three the node gives up.
    ASSERT_TRUE(waitFor([] { return TolvaneTestCallCount("TolvaneInitWithAPIToken") >= 4; }));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    // Budget 3 allows the first initialisation plus three retries, 4 calls in all, and each
    // failure raises the unavailable callback once.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneInitWithAPIToken"), 4u);
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(unavailable, 4);
    EXPECT_EQ(TolvaneTestCallCount("TolvaneShowTrayIcon"), 1u) << "re-initialisation skips the hidden controls";
    // No log line may carry the SDK key.
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.message.find("sdk-key"), std::string::npos);
}

TEST_F(TolvaneNodeTest, ReconnectionThatSucceedsRestoresTheNode) {
    TolvaneTestSetInitStatus(TolvaneStatusFailed);
    auto options = quickOptions();
    // 30 ms leaves time to switch the SDK to success before the first retry, so at most two
    // initialisations are made.
    options.reconnectDelayMs = 30;
    TolvaneNode node(options);
    initialize(node);
    TolvaneTestSetInitStatus(TolvaneStatusInitialized);
    ASSERT_TRUE(waitFor([&] { return node.isRunning(); }));
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    EXPECT_TRUE(sdkStarted());
    EXPECT_LE(TolvaneTestCallCount("TolvaneInitWithAPIToken"), 2u);
    EXPECT_EQ(initializedStatuses.size(), 1u);
}

TEST_F(TolvaneNodeTest, BudgetSharedBetweenNodesIsNeverRefilled) {
    TolvaneTestSetInitStatus(TolvaneStatusFailed);
    budget = 1;
    {
        TolvaneNode node(quickOptions());
        initialize(node);
        ASSERT_TRUE(waitFor([] { return TolvaneTestCallCount("TolvaneInitWithAPIToken") >= 2; }));
        ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    }
    TolvaneNode again(quickOptions());
    initialize(again);
    std::this_thread::sleep_for(30ms);
    // With budget 1, the first node made its first call and one retry. The budget stays at 0, so
    // the second node makes only its first call: 3 in all.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneInitWithAPIToken"), 3u);
}

TEST_F(TolvaneNodeTest, ServiceEventsChangeTheFlags) {
    std::atomic<int> available{0}, unavailable{0};
    TolvaneNode node(quickOptions());
    node.setAvailableCallback([&] { ++available; });
    node.setUnavailableCallback([&] { ++unavailable; });
    initialize(node);

    // Event 2 stops the node but keeps it available; 0 makes it unavailable; 1 makes it available
    // again without running it; 3 marks it running again.
    TolvaneTestFireServiceEvent(2);
    EXPECT_FALSE(node.isRunning());
    EXPECT_TRUE(node.isAvailable());
    TolvaneTestFireServiceEvent(0);
    EXPECT_FALSE(node.isAvailable());
    EXPECT_EQ(unavailable, 1);
    TolvaneTestFireServiceEvent(1);
    EXPECT_TRUE(node.isAvailable());
    EXPECT_FALSE(node.isRunning()) << "stopped from the SDK's controls stays stopped";
    EXPECT_EQ(available, 1);
    TolvaneTestFireServiceEvent(3);
    EXPECT_TRUE(node.isRunning());

    testing_support::LogCapture log;
    // An unknown event logs a warning and leaves the flags as they were.
    node.handleServiceEvent(static_cast<ServiceEvent>(9));
    EXPECT_TRUE(node.isRunning());
    EXPECT_TRUE(log.contains(Severity::warning, "Unknown Tolvane connection status"));
}

TEST_F(TolvaneNodeTest, DetachingWaitsForARunningCallback) {
    std::atomic<bool> inside{false}, finished{false};
    TolvaneNode node(quickOptions());
    node.setUnavailableCallback([&] {
        inside = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    initialize(node);
    std::thread sdk([] { TolvaneTestFireServiceEvent(0); });
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    // Clearing the callback blocks until the call under way on the SDK thread returns, so finished
    // is already true.
    node.setUnavailableCallback({});
    EXPECT_TRUE(finished);
    sdk.join();
}

struct StatisticsCase {
    int period;
    std::int64_t span;
    std::uint16_t points;
};

class TolvaneNodeStatisticsTest : public TolvaneNodeTest, public ::testing::WithParamInterface<StatisticsCase> {};

void ignoreReply(const char*, std::size_t, void*) {}

TEST_P(TolvaneNodeStatisticsTest, AsksTheWindowOfThePeriod) {
    TolvaneNode node(quickOptions());
    initialize(node);
    // Periods 1 to 5 ask for windows of an hour, a day, a week, 30 days and 360 days, with 20, 12,
    // 7, 31 and 12 points; 0 and 9 fall back to the hour window.
    node.getComputationStatistics(static_cast<common::ChartPeriod>(GetParam().period), ignoreReply, nullptr);
    std::int64_t from = 0, to = 0;
    std::uint16_t points = 0;
    TolvaneTestLastStatisticsRequest(&from, &to, &points);
    EXPECT_EQ(to - from, GetParam().span);
    EXPECT_EQ(points, GetParam().points);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The window ends at the time of the request, allowing 2 s between the request and this
    // reading.
    EXPECT_LE(now - to, 2);
}

INSTANTIATE_TEST_SUITE_P(Periods, TolvaneNodeStatisticsTest,
                         ::testing::Values(StatisticsCase{1, 3600, 20}, StatisticsCase{2, 86400, 12},
                                           StatisticsCase{3, 604800, 7}, StatisticsCase{4, 2592000, 31},
                                           StatisticsCase{5, 31104000, 12}, StatisticsCase{0, 3600, 20},
                                           StatisticsCase{9, 3600, 20}));

TEST_F(TolvaneNodeTest, StatisticsWhileUnavailableAnswerAtOnceWithoutData) {
    TolvaneNode node(quickOptions());
    struct Answer {
        bool called = false;
        // Starts non-null, so a null text shows the callback wrote it.
        const char* text = "x";
        std::thread::id thread;
    } answer;
    node.getComputationStatistics(common::ChartPeriod::Hour, [](const char* text, std::size_t, void* context) {
        auto* a = static_cast<Answer*>(context);
        a->called = true;
        a->text = text;
        a->thread = std::this_thread::get_id();
    }, &answer);
    EXPECT_TRUE(answer.called);
    EXPECT_EQ(answer.text, nullptr);
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    // Without initialisation, the node answers at once on the caller's thread with a null text and
    // never asks the SDK.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneGetComputationStatistics"), 0u);
}

TEST_F(TolvaneNodeTest, PostedWorkRunsOnTheMainQueueAndNotAfterDestruction) {
    PostQueue queue;
    auto options = quickOptions();
    options.post = queue.function();
    std::atomic<int> unavailable{0};
    {
        auto node = std::make_shared<TolvaneNode>(options);
        initialize(*node);
        EXPECT_TRUE(node->isAvailable()) << "the flag is set on the SDK thread";
        EXPECT_TRUE(initializedStatuses.empty());
        // The initialisation callback waits in the queue until the main queue runs it.
        EXPECT_EQ(queue.runAll(), 1u);
        EXPECT_EQ(initializedStatuses.size(), 1u);
        EXPECT_TRUE(sdkStarted());

        node->setUnavailableCallback([&] { ++unavailable; });
        TolvaneTestFireServiceEvent(0);
        EXPECT_FALSE(node->isAvailable());
        EXPECT_EQ(unavailable, 0);
        EXPECT_EQ(queue.runAll(), 1u);
        EXPECT_EQ(unavailable, 1);
        // Queued while the node still lives, and run only after it is destroyed.
        TolvaneTestFireServiceEvent(0);
    }
    EXPECT_EQ(queue.runAll(), 1u);
    EXPECT_EQ(unavailable, 1) << "work queued for a destroyed node does nothing";
}

TEST_F(TolvaneNodeTest, PostedFailureReconnectsFromTheMainQueueOnly) {
    TolvaneTestSetInitStatus(TolvaneStatusFailed);
    PostQueue queue;
    auto options = quickOptions();
    options.post = queue.function();
    auto node = std::make_shared<TolvaneNode>(options);
    initialize(*node);
    EXPECT_FALSE(node->isAvailable());
    EXPECT_EQ(budget, 3) << "nothing is armed from the SDK thread";
    EXPECT_EQ(queue.runAll(), 1u);
    // Running the posted failure arms the retry and spends one from the budget; the retry then
    // calls the SDK a second time.
    EXPECT_EQ(budget, 2);
    ASSERT_TRUE(waitFor([] { return TolvaneTestCallCount("TolvaneInitWithAPIToken") == 2; }));
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);

    node.reset();
    // The second failure's task runs after the node is gone, and it neither spends budget nor
    // initialises again.
    EXPECT_EQ(queue.runAll(), 1u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(budget, 2);
    EXPECT_EQ(TolvaneTestCallCount("TolvaneInitWithAPIToken"), 2u);
}

TEST_F(TolvaneNodeTest, DestructionCancelsAPendingReconnection) {
    TolvaneTestSetInitStatus(TolvaneStatusFailed);
    auto options = quickOptions();
    options.reconnectDelayMs = 40;
    {
        TolvaneNode node(options);
        initialize(node);
        // The retry is already armed and its budget spent, so destruction must cancel it before
        // its 40 ms delay ends.
        EXPECT_EQ(budget, 2);
    }
    // Destruction cleans the SDK up once.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneCleanUp"), 1u);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(TolvaneTestCallCount("TolvaneInitWithAPIToken"), 1u);
}

TEST_F(TolvaneNodeTest, QuickCreateDestroyCyclesLeaveNoCallbackBehind) {
    // Each cycle destroys a node while its SDK work, service events and re-initialisations race it.
    PostQueue queue;
    // The cycle number picks the mix. Every third cycle fails to initialise, the init delay
    // alternates 0 and 1 ms, the reconnect delay runs from 0 to 3 ms, and even cycles post through
    // the queue. Start is requested except every fifth cycle, and the fired event is cycle mod 4.
    for (int cycle = 0; cycle < 150; ++cycle) {
        TolvaneTestSetInitStatus(cycle % 3 == 0 ? TolvaneStatusFailed : TolvaneStatusInitialized);
        TolvaneTestSetInitDelayMs(cycle % 2);
        auto options = quickOptions();
        options.reconnectDelayMs = cycle % 4;
        if (cycle % 2 == 0) options.post = queue.function();
        budget = 3;
        auto calls = std::make_shared<std::atomic<int>>(0);
        {
            auto node = std::make_shared<TolvaneNode>(options);
            node->setAvailableCallback([calls] { ++*calls; });
            node->setUnavailableCallback([calls] { ++*calls; });
            node->initialize("sdk-key", cycle % 5 != 0, [calls](TolvaneStatus) { ++*calls; });
            std::thread events([cycle] { TolvaneTestFireServiceEvent(cycle % 4); });
            // Some cycles drain queued work before destruction, so both drained and pending tasks
            // meet a destroyed node.
            if (cycle % 3 == 1) queue.runAll();
            node.reset();
            events.join();
        }
        const int seen = *calls;
        queue.runAll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // No callback may run after destruction, whether from the queue or from a late SDK thread.
        ASSERT_EQ(*calls, seen) << "cycle " << cycle;
    }
    // One cleanup for each of the 150 nodes.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneCleanUp"), 150u);
}

}  // namespace
