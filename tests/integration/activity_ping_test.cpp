#include "common/ActivityReporter.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using nlohmann::json;
using platform::log::Severity;

namespace {

// Keeps the delays instead of arming them, so the test decides when the next ping goes.
class RecordingTimer : public common::Timer {
  public:
    // Only the due time is kept; the callback is never called.
    bool start(std::uint64_t dueTime, std::function<void()>, bool) override {
        due.push_back(dueTime);
        return true;
    }
    std::vector<std::uint64_t> due;
};

constexpr const char* kKey = "ping-key";

class ActivityPingTest : public ::testing::Test {
  protected:
    std::unique_ptr<common::ActivityReporter> make(const std::string& key) {
        common::ActivityReporterParams params;
        params.anonId = "abcdef";
        params.productId = "orbelin";
        params.version = "1.2.3";
        params.sessionId = "abcd1700000000";
        params.distId = "partner one";
        params.env = "prod";
        params.trackingParams.campaignId = "c1";
        params.minActivityPing = 60000;
        params.maxActivityPing = 3840000;
        auto api = std::make_shared<common::ActivityApi>(backend.client(), key);
        return std::make_unique<common::ActivityReporter>(
            params, api, timer, std::make_shared<common::ActivityReporter::ActiveStopwatch>(),
            [] { return true; });
    }

    // The backend accepts only kKey and answers each ping with an interval of 300, which the
    // reporter arms as a due time of 300000.
    testing_support::BackendProcess backend{{"--api-key", kKey, "--ping-interval", "300"}};
    std::shared_ptr<RecordingTimer> timer = std::make_shared<RecordingTimer>();
    testing_support::LogCapture logs;
};

TEST_F(ActivityPingTest, BackendStoresThePingAndItsIntervalArmsTheTimer) {
    auto reporter = make(kKey);
    reporter->start();
    const json requests = backend.requests("/telemetry/ping");
    ASSERT_EQ(requests.size(), 1u);
    const json& request = requests[0];
    EXPECT_EQ(request["method"], "POST");
    // distId "partner one" goes out escaped as partner%20one in the query but unchanged in the
    // body's data.
    EXPECT_EQ(request["query"], "source=app&productId=orbelin&distId=partner%20one&env=prod");
    EXPECT_EQ(request["headers"]["x-api-key"], kKey);

    const json ping = json::parse(request["body"].get<std::string>());
    EXPECT_EQ(ping["info"], (json{{"type", "Info"},
                                  {"name", "ActivityPing"},
                                  {"anonId", "abcdef"},
                                  {"productId", "orbelin"},
                                  {"version", "1.2.3"},
                                  {"sessionId", "abcd1700000000"}}));
    EXPECT_EQ(ping["data"], (json{{"campaignId", "c1"}, {"distId", "partner one"}}));
    EXPECT_TRUE(ping["@timestamp"].is_number_integer());
    EXPECT_EQ(timer->due, (std::vector<std::uint64_t>{300000}));

    // Stopping sends one last ping, so the backend holds two.
    reporter->stop();
    EXPECT_EQ(backend.requests("/telemetry/ping").size(), 2u);
    EXPECT_EQ(backend.state()["pings"], 2);
    EXPECT_EQ(logs.count(), 0u);
}

TEST_F(ActivityPingTest, RefusedKeyBacksOffAndStaysOutOfTheLog) {
    auto reporter = make("wrong-key");
    reporter->start();
    // A 401 arms the timer with minActivityPing, 60000, and neither log message contains the
    // refused key.
    EXPECT_EQ(timer->due, (std::vector<std::uint64_t>{60000}));
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to get remote data 401 : "));
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to submit activity ping: Request failed: 401"));
    for (const auto& entry : logs.entries()) EXPECT_EQ(entry.message.find("wrong-key"), std::string::npos);
    EXPECT_EQ(backend.state()["pings"], 0);
}

TEST_F(ActivityPingTest, OutageBacksOffUntilTheBackendAnswersAgain) {
    backend.script({{"route", "/telemetry/ping"}, {"status", 503}, {"body", "busy"}, {"times", 2}});
    auto reporter = make(kKey);
    reporter->start();
    reporter->resume();
    reporter->resume();
    // The first two pings get 503, so the delay starts at 60000 and doubles to 120000; the third
    // ping succeeds and the backend's 300000 takes over.
    EXPECT_EQ(timer->due, (std::vector<std::uint64_t>{60000, 120000, 300000}));
    EXPECT_EQ(backend.state()["pings"], 1);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to get remote data 503 : busy"));
}

}  // namespace
