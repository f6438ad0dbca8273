/*
 * Drives the Tolvane C client through its test hooks and checks what reaches its callbacks. Each
 * test resets the fake before and after, initialises with a token and waits for the worker to go
 * idle before checking. Callbacks get a void* context that the free functions here cast back to
 * InitRecord, Replies or an atomic counter, so each context must outlive any call the client can
 * still make. Scripted results, delays and service events come from the TolvaneTest* setters, and
 * call counts, the last token and the last statistics request are read back through the same
 * hooks.
 */
#include "platform/tolvane/TolvaneClient.h"
#include "platform/tolvane/TolvaneTest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects each initialisation answer together with the thread it arrived on; the mutex guards
// both vectors because the callback runs off the test thread.
struct InitRecord {
    std::mutex mutex;
    std::vector<TolvaneStatus> statuses;
    std::vector<std::thread::id> threads;
};

// Pushes status and thread id under one lock, so both vectors keep the same length and the same
// order.
void recordInit(TolvaneStatus status, void* context) {
    auto* record = static_cast<InitRecord*>(context);
    std::lock_guard lock(record->mutex);
    record->statuses.push_back(status);
    record->threads.push_back(std::this_thread::get_id());
}

// Counter callback shared by all service events; the context must point to a std::atomic<int>.
void countCall(void* context) { ++*static_cast<std::atomic<int>*>(context); }

struct Replies {
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Copies exactly length bytes, so the reply text need not end with a terminator.
void recordReply(const char* json, std::size_t length, void* context) {
    auto* replies = static_cast<Replies*>(context);
    std::lock_guard lock(replies->mutex);
    replies->texts.emplace_back(json, length);
}

class TolvaneClientTest : public ::testing::Test {
protected:
    // Reset on both ends so that scripted results, delays and registrations from one test never
    // reach the next.
    void SetUp() override { TolvaneTestReset(); }
    void TearDown() override { TolvaneTestReset(); }

    // Waits up to 2000 ms for the worker to go idle, so the init callback has run before the
    // caller checks it; an ASSERT here only returns from this helper.
    void initialize(const char* token = "token") {
        ASSERT_EQ(TolvaneInitWithAPIToken(token, 0, recordInit, &init), 0);
        ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    }

    // Context of every initialize() call in the fixture, so it lives as long as the test does.
    InitRecord init;
};

TEST_F(TolvaneClientTest, InitialisationAnswersOnceOnAnotherThread) {
    initialize();
    ASSERT_EQ(init.statuses.size(), 1u);
    EXPECT_EQ(init.statuses[0], TolvaneStatusInitialized);
    // The answer must come from a worker thread, not from the thread that asked.
    EXPECT_NE(init.threads[0], std::this_thread::get_id());
    char token[16];
    // Sixteen bytes hold "token" and its terminator.
    TolvaneTestLastToken(token, sizeof token);
    EXPECT_STREQ(token, "token");
}

TEST_F(TolvaneClientTest, InitialisationFailsWithConfiguredStatusOrEmptyToken) {
    TolvaneTestSetInitStatus(TolvaneStatusFailed);
    initialize();
    TolvaneTestSetInitStatus(TolvaneStatusInitialized);
    // An empty token fails even though the configured status is Initialized again.
    initialize("");
    ASSERT_EQ(init.statuses.size(), 2u);
    EXPECT_EQ(init.statuses[0], TolvaneStatusFailed);
    EXPECT_EQ(init.statuses[1], TolvaneStatusFailed);
    // After two failed initialisations Start still refuses.
    EXPECT_NE(TolvaneStart(), 0);
}

TEST_F(TolvaneClientTest, StartAndStopNeedInitialisationAndReportState) {
    bool started = true;
    // Before initialisation both calls fail, and started keeps its value.
    EXPECT_NE(TolvaneStart(), 0);
    EXPECT_NE(TolvaneIsStarted(&started), 0);
    initialize();
    EXPECT_EQ(TolvaneIsStarted(&started), 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(TolvaneStart(), 0);
    EXPECT_EQ(TolvaneIsStarted(&started), 0);
    EXPECT_TRUE(started);
    EXPECT_EQ(TolvaneStop(), 0);
    EXPECT_EQ(TolvaneIsStarted(&started), 0);
    EXPECT_FALSE(started);

    // Scripted results replace the real answers from here on.
    TolvaneTestSetStartResult(7);
    EXPECT_EQ(TolvaneStart(), 7);
    TolvaneTestSetIsStartedResult(3);
    EXPECT_EQ(TolvaneIsStarted(&started), 3);
    // Three calls in all: the refused one before initialisation, the real start and the scripted
    // one.
    EXPECT_EQ(TolvaneTestCallCount("TolvaneStart"), 3u);
}

// Event 0 makes the service unreachable, 1 reachable again, 3 marks it started and 2 stopped. Each
// count ends at 1, so event 9 reaches none of the four registrations.
TEST_F(TolvaneClientTest, ServiceEventsReachTheirRegistrationsAndChangeState) {
    std::atomic<int> available{0}, unavailable{0}, startedVia{0}, stoppedVia{0};
    initialize();
    TolvaneSetServiceAvailableCallback(countCall, &available);
    TolvaneSetServiceUnavailableCallback(countCall, &unavailable);
    TolvaneStartedViaTaskbarCallback(countCall, &startedVia);
    TolvaneStoppedViaTaskbarCallback(countCall, &stoppedVia);

    TolvaneTestFireServiceEvent(0);
    EXPECT_NE(TolvaneStart(), 0) << "no start while the service is unreachable";
    TolvaneTestFireServiceEvent(1);
    TolvaneTestFireServiceEvent(3);
    bool started = false;
    EXPECT_EQ(TolvaneIsStarted(&started), 0);
    EXPECT_TRUE(started);
    TolvaneTestFireServiceEvent(2);
    EXPECT_EQ(TolvaneIsStarted(&started), 0);
    EXPECT_FALSE(started);
    // An event code without a meaning must be ignored.
    TolvaneTestFireServiceEvent(9);

    EXPECT_EQ(available, 1);
    EXPECT_EQ(unavailable, 1);
    EXPECT_EQ(startedVia, 1);
    EXPECT_EQ(stoppedVia, 1);
}

// The first initialize() records one status. The second request and the statistics request are
// held back 200 ms each and must never answer.
TEST_F(TolvaneClientTest, NoCallbackAfterCleanUp) {
    std::atomic<int> available{0};
    Replies replies;
    initialize();
    TolvaneSetServiceAvailableCallback(countCall, &available);
    // Both delays outlast the 150 ms bound below, so a clean-up that waited for them would fail
    // that check.
    TolvaneTestSetInitDelayMs(200);
    TolvaneTestSetStatisticsDelayMs(200);
    ASSERT_EQ(TolvaneInitWithAPIToken("token", 0, recordInit, &init), 0);
    ASSERT_EQ(TolvaneGetComputationStatistics(0, 3600, 20, recordReply, &replies), 0);

    const auto before = std::chrono::steady_clock::now();
    TolvaneCleanUp();
    // Returning within 150 ms, under the 200 ms delay, shows pending work is dropped rather than
    // awaited.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150)) << "pending work is dropped";
    TolvaneTestFireServiceEvent(1);
    // 250 ms is past both 200 ms delays, so any late callback would have arrived by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(init.statuses.size(), 1u);
    EXPECT_TRUE(replies.texts.empty());
    EXPECT_EQ(available, 0);
    EXPECT_NE(TolvaneStart(), 0) << "clean-up ends the initialisation";
}

TEST_F(TolvaneClientTest, CleanUpWaitsForARunningCallback) {
    // Static because a lambda without captures is needed as the C function pointer.
    static std::atomic<bool> inside{false}, finished{false};
    // Reset each run, since static values outlive a repeated test.
    inside = finished = false;
    auto slow = [](TolvaneStatus, void*) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    };
    ASSERT_EQ(TolvaneInitWithAPIToken("token", 0, slow, nullptr), 0);
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called while the callback sleeps its 100 ms; finished must already be true when this
    // returns.
    TolvaneCleanUp();
    EXPECT_TRUE(finished);
}

TEST_F(TolvaneClientTest, MeasuredStatisticsHaveTheAskedShape) {
    initialize();
    Replies replies;
    // A fixed end time makes the expected timestamps exact.
    const std::int64_t to = 1'700'000'000;
    // 3600 s split into 20 points gives steps of 180 s. The first point is at to - 3600 + 180, the
    // last at to.
    ASSERT_EQ(TolvaneGetComputationStatistics(to - 3600, to, 20, recordReply, &replies), 0);
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    ASSERT_EQ(replies.texts.size(), 1u);
    const auto reply = nlohmann::json::parse(replies.texts[0]);
    ASSERT_TRUE(reply.is_array());
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply.back().at("timestamp").get<std::int64_t>(), to);
    EXPECT_EQ(reply.front().at("timestamp").get<std::int64_t>(), to - 3600 + 180);
    for (const auto& point : reply) {
        for (const char* key : {"cpuUsage", "totalCpuUsage", "memoryUsage", "totalMemoryUsage", "gpuUsedTotal",
                                "networkTraffic"}) {
            ASSERT_TRUE(point.at(key).is_number()) << key;
            EXPECT_GE(point.at(key).get<double>(), 0.0) << key;
        }
        // gpuUsedTotal is bounded by 1.0 while totalCpuUsage is bounded by 100.0.
        EXPECT_LE(point.at("gpuUsedTotal").get<double>(), 1.0);
        EXPECT_LE(point.at("totalCpuUsage").get<double>(), 100.0);
    }
}

TEST_F(TolvaneClientTest, RecentPointHoldsTheMachinesMemory) {
    initialize();
    Replies replies;
    // One second past the present, so the one-minute window surely holds the current moment.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count() + 1;
    ASSERT_EQ(TolvaneGetComputationStatistics(now - 60, now, 1, recordReply, &replies), 0);
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    ASSERT_EQ(replies.texts.size(), 1u);
    const auto point = nlohmann::json::parse(replies.texts[0]).at(0);
    EXPECT_GT(point.at("totalMemoryUsage").get<double>(), 0.0);
    EXPECT_GT(point.at("memoryUsage").get<double>(), 0.0);
}

TEST_F(TolvaneClientTest, StatisticsNeedInitialisationAndCanBeScripted) {
    Replies replies;
    EXPECT_NE(TolvaneGetComputationStatistics(0, 10, 1, recordReply, &replies), 0);
    initialize();
    // Scripted reply sent twice for one request, so two replies arrive and the second must match
    // it exactly.
    TolvaneTestSetStatisticsReply("[{\"timestamp\":5}]");
    TolvaneTestSetStatisticsRepeat(2);
    ASSERT_EQ(TolvaneGetComputationStatistics(0, 10, 1, recordReply, &replies), 0);
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    ASSERT_EQ(replies.texts.size(), 2u);
    EXPECT_EQ(replies.texts[1], "[{\"timestamp\":5}]");
    std::int64_t from = -1, to = -1;
    std::uint16_t points = 0;
    // Records the arguments of the last statistics request as the client passed them.
    TolvaneTestLastStatisticsRequest(&from, &to, &points);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 10);
    EXPECT_EQ(points, 1);
}

TEST_F(TolvaneClientTest, VersionAndHiddenControlsAreRecorded) {
    EXPECT_STRNE(TolvaneGetVersion(), "");
    // -1 means the tray icon was never set either way.
    EXPECT_EQ(TolvaneTestTrayIconShown(), -1);
    TolvaneShowTrayIcon(0);
    TolvaneShowStatusDialog(0);
    EXPECT_EQ(TolvaneTestTrayIconShown(), 0);
    EXPECT_EQ(TolvaneTestStatusDialogShown(), 0);
}

}  // namespace
