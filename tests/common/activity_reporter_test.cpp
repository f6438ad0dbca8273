#include "common/ActivityReporter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using nlohmann::json;
using platform::log::Severity;

namespace {

using namespace std::chrono_literals;

constexpr const char* kApiKey = "secret-key-1234";

struct Post {
    std::string url;
    std::string body;
    http::Headers headers;
    std::thread::id thread;
};

// Answers posts from a script (then with the last answer again) and records them; any thread.
class ScriptedClient : public http::IClient {
  public:
    std::string getBaseUrl() const override { return "https://backend.test"; }
    http::Response get(const std::string&, http::Headers) override { return {404, "", {}}; }
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        http::Response answer;
        std::chrono::milliseconds wait{0};
        {
            std::lock_guard lock(mutex);
            posts.push_back({url, body, std::move(headers), std::this_thread::get_id()});
            if (answers.size() > 1) {
                answer = answers.front();
                answers.pop_front();
            } else if (!answers.empty()) {
                answer = answers.front();
            }
            wait = delay;
            ++inFlight;
        }
        changed.notify_all();
        std::this_thread::sleep_for(wait);
        {
            std::lock_guard lock(mutex);
            --inFlight;
        }
        changed.notify_all();
        return answer;
    }
    void download(const std::string&, const std::wstring&) override {}

    void answer(std::initializer_list<http::Response> next) {
        std::lock_guard lock(mutex);
        answers.assign(next.begin(), next.end());
    }
    std::vector<Post> sent() {
        std::lock_guard lock(mutex);
        return posts;
    }
    json lastPing() {
        std::lock_guard lock(mutex);
        return posts.empty() ? json() : json::parse(posts.back().body);
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return posts.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<http::Response> answers{{200, R"({"interval":300})", {}}};
    std::vector<Post> posts;
    std::chrono::milliseconds delay{0};
    int inFlight = 0;
};

// Never arms anything: keeps the delay and the callback so a test can play the timer thread.
class FakeTimer : public common::Timer {
  public:
    bool start(std::uint64_t dueTime, std::function<void()> callback_, bool repeat) override {
        due.push_back(dueTime);
        callback = std::move(callback_);
        repeated = repeat;
        return true;
    }
    void fire() {
        auto run = callback;
        run();
    }
    std::vector<std::uint64_t> due;
    std::function<void()> callback;
    bool repeated = true;
};

http::Response ok(int seconds) {
    return {200, json{{"interval", seconds}}.dump(), {}};
}
const http::Response kRefused{500, "busy", {}};

class ActivityReporterTest : public ::testing::Test {
  protected:
    ActivityReporterTest() {
        params.anonId = "abcdef";
        params.productId = "orbelin";
        params.version = "1.2.3";
        params.sessionId = "abcd1700000000";
        params.distId = "default";
        params.env = "prod";
        params.trackingParams.offerId = "o1";
        params.minActivityPing = 60000;
        params.maxActivityPing = 3840000;
    }

    common::ActivityReporter& make() {
        auto owned = std::make_unique<ScriptedClient>();
        client = owned.get();
        api = std::make_shared<common::ActivityApi>(std::move(owned), kApiKey);
        reporter = std::make_unique<common::ActivityReporter>(params, api, timer, stopwatch, [this] {
            ++connectivityAsked;
            return connected.load();
        });
        return *reporter;
    }
    std::uint64_t lastDue() const { return timer->due.empty() ? 0 : timer->due.back(); }

    common::ActivityReporterParams params;
    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<common::ActivityReporter::ActiveStopwatch> stopwatch =
        std::make_shared<common::ActivityReporter::ActiveStopwatch>();
    std::atomic<bool> connected{true};
    std::atomic<int> connectivityAsked{0};
    ScriptedClient* client = nullptr;
    // Kept here too, so that a test can see what was sent after the reporter is gone.
    std::shared_ptr<common::ActivityApi> api;
    std::unique_ptr<common::ActivityReporter> reporter;
    testing_support::LogCapture logs;
};

TEST_F(ActivityReporterTest, FirstPingIsSentByStartWithTheFieldsOfTheTemplate) {
    auto& activity = make();
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    activity.start();
    const auto sent = client->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].thread, std::this_thread::get_id());
    EXPECT_EQ(sent[0].url, "/telemetry/ping?source=app&productId=orbelin&distId=default&env=prod");
    EXPECT_EQ(sent[0].headers, (http::Headers{{"x-api-key", kApiKey}}));

    const json ping = json::parse(sent[0].body);
    EXPECT_EQ(sent[0].body, ping.dump());  // compact, keys in order
    EXPECT_EQ(ping["info"], (json{{"type", "Info"},
                                  {"name", "ActivityPing"},
                                  {"anonId", "abcdef"},
                                  {"productId", "orbelin"},
                                  {"version", "1.2.3"},
                                  {"sessionId", "abcd1700000000"}}));
    // No active time yet: the member is left out.
    EXPECT_EQ(ping["data"], (json{{"offerId", "o1"}, {"distId", "default"}}));
    EXPECT_GE(ping["@timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(ping["@timestamp"].get<std::int64_t>(), before + 60000);
    EXPECT_EQ(lastDue(), 300000u);
    EXPECT_FALSE(timer->repeated);
}

TEST_F(ActivityReporterTest, EmptyEnvironmentIsLeftOutOfTheQuery) {
    params.env.clear();
    make().start();
    EXPECT_EQ(client->sent().at(0).url, "/telemetry/ping?source=app&productId=orbelin&distId=default");
}

TEST_F(ActivityReporterTest, MissingDistributionSendsNothingAndBacksOff) {
    params.distId.clear();
    make().start();
    EXPECT_TRUE(client->sent().empty());
    EXPECT_TRUE(logs.contains(
        Severity::error,
        "Failed to submit activity ping: Missing required arguments: source, productId, distId"));
    EXPECT_EQ(lastDue(), 60000u);
}

// What the reply makes of the next delay, with bounds of 1 s and 3840 s.
TEST_F(ActivityReporterTest, ReplyDecidesTheNextDelayWithinTheBounds) {
    struct Case {
        http::Response reply;
        std::uint64_t due;
        const char* record;  // an error record that must be written, or nullptr for none
    };
    const Case cases[] = {
        {{200, R"({"interval":300})", {}}, 300000, nullptr},
        {{200, R"({"interval":2.9})", {}}, 2000, nullptr},
        {{200, R"({"interval":true})", {}}, 1000, nullptr},
        {{200, R"({"interval":100000})", {}}, 3840000, nullptr},
        {{200, R"({"interval":0})", {}}, 1000, nullptr},
        {{200, R"({"interval":0.5})", {}}, 1000, nullptr},
        {{200, R"({"interval":-5})", {}}, 1000, "Refused activity ping interval: -5"},
        {{200, R"({"interval":4294967296})", {}}, 1000, "Refused activity ping interval: 4294967296"},
        {{200, R"({"interval":1e300})", {}}, 1000, "Refused activity ping interval: 1e+300"},
        {{200, R"({"interval":"30"})", {}},
         1000,
         "Failed to submit activity ping: [json.exception.type_error"},
        {{200, R"([])", {}}, 1000, "Failed to handle activity ping: []"},
        {{200, R"({"next":5})", {}}, 1000, R"(Failed to handle activity ping: {"next":5})"},
        {{200, "not json", {}}, 1000, "Failed to submit activity ping: [json.exception.parse_error"},
        {{500, "busy", {}}, 1000, "Failed to get remote data 500 : busy"},
        // At the readers' nesting bound and one beyond: told by the place and the kind.
        {{200, R"({"interval":300,"deep":)" + std::string(255, '[') + std::string(255, ']') + "}", {}},
         300000,
         nullptr},
        {{200, R"({"interval":300,"deep":)" + std::string(256, '[') + std::string(256, ']') + "}", {}},
         1000,
         "Failed to submit activity ping: JSON nested deeper than 256 levels in \"deep\""},
    };
    params.minActivityPing = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body.substr(0, 40));
        logs.clear();
        timer->due.clear();
        make();
        client->answer({c.reply});
        reporter->start();
        EXPECT_EQ(lastDue(), c.due);
        if (c.record)
            EXPECT_TRUE(logs.contains(Severity::error, c.record));
        else
            EXPECT_EQ(logs.count(), 0u);
    }
}

TEST_F(ActivityReporterTest, RefusedPingWritesTwoRecords) {
    auto& activity = make();
    client->answer({kRefused});
    activity.start();
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to get remote data 500 : busy"));
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to submit activity ping: Request failed: 500"));
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].function, "common::ActivityApi::telemetryPing");
    EXPECT_EQ(entries[1].function, "common::ActivityReporter::submit");
}

TEST_F(ActivityReporterTest, ShortIntervalIsRaisedToTheMinimum) {
    auto& activity = make();
    client->answer({ok(5)});
    activity.start();
    EXPECT_EQ(lastDue(), 60000u);
}

TEST_F(ActivityReporterTest, FailuresDoubleTheDelayUpToTheMaximumAndSuccessStartsAgain) {
    auto& activity = make();
    client->answer({kRefused});
    activity.start();
    for (int i = 0; i < 8; ++i) timer->fire();
    EXPECT_EQ(timer->due, (std::vector<std::uint64_t>{60000, 120000, 240000, 480000, 960000, 1920000, 3840000,
                                                      3840000, 3840000}));
    client->answer({ok(300), kRefused});
    timer->fire();
    timer->fire();
    timer->fire();
    EXPECT_EQ(timer->due.size(), 12u);
    EXPECT_EQ(timer->due[9], 300000u);
    // The first failure after a success waits the minimum, whatever the backend gave before.
    EXPECT_EQ(timer->due[10], 60000u);
    EXPECT_EQ(timer->due[11], 120000u);
    // Every ping after start ran from the timer callback.
    EXPECT_EQ(client->sent().size(), 12u);
}

// Bounds that can't be used give way to the built-in 60 s and 3840 s. The first failure shows the
// minimum, a long interval from the backend the maximum.
TEST_F(ActivityReporterTest, UnusableBoundsFallBackToTheBuiltInOnes) {
    struct Case {
        std::int64_t min, max;
        std::uint64_t usedMin, usedMax;
        bool warned;
    };
    const std::int64_t huge = std::int64_t{1} << 33;
    const Case cases[] = {
        {0, 0, 60000, 3840000, false},        {-5, -1, 60000, 3840000, true},
        {5000, 0, 5000, 3840000, false},      {5000, 20000, 5000, 20000, false},
        {0, 30000, 60000, 3840000, true},  // the built-in minimum is above the configured maximum
        {90000, 30000, 60000, 3840000, true}, {huge, huge, 60000, 3840000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max);
        logs.clear();
        timer->due.clear();
        params.minActivityPing = c.min;
        params.maxActivityPing = c.max;
        make();
        EXPECT_EQ(logs.contains(Severity::warning, "Refused activity ping"), c.warned);
        client->answer({kRefused, ok(1000000)});
        reporter->start();
        timer->fire();
        ASSERT_EQ(timer->due.size(), 2u);
        EXPECT_EQ(timer->due[0], c.usedMin);
        EXPECT_EQ(timer->due[1], c.usedMax);
    }
}

TEST_F(ActivityReporterTest, KeyAndLongRepliesStayOutOfTheLog) {
    auto& activity = make();
    client->answer({{401, "line one\nline two" + std::string(5000, 'x'), {}}});
    activity.start();
    ASSERT_TRUE(logs.contains(Severity::error, "Failed to get remote data 401 : "));
    for (const auto& entry : logs.entries()) {
        EXPECT_EQ(entry.message.find('\n'), std::string::npos);
        EXPECT_LE(entry.message.size(), 1200u);
    }
    client->answer({{401, "Invalid API key", {}}});
    timer->fire();
    for (const auto& entry : logs.entries()) EXPECT_EQ(entry.message.find(kApiKey), std::string::npos);
}

// Active time comes from a real stopwatch in whole seconds, so these tests wait a little over one.
constexpr auto kOverOneSecond = 1100ms;

TEST_F(ActivityReporterTest, ActiveTimeAddsUpOverFailedPingsAndIsClearedBySuccess) {
    auto& activity = make();
    activity.setActive(true);
    activity.start();
    EXPECT_FALSE(client->lastPing()["data"].contains("activeTime"));

    client->answer({kRefused, ok(300)});
    std::this_thread::sleep_for(kOverOneSecond);
    timer->fire();
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 1);
    std::this_thread::sleep_for(kOverOneSecond);
    timer->fire();
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 2);
    timer->fire();
    EXPECT_FALSE(client->lastPing()["data"].contains("activeTime"));
}

TEST_F(ActivityReporterTest, PausedComputationsAddNoTimeAfterThePause) {
    auto& activity = make();
    client->answer({ok(300), kRefused});
    activity.setActive(true);
    activity.start();
    std::this_thread::sleep_for(kOverOneSecond);
    activity.setActive(false);
    std::this_thread::sleep_for(kOverOneSecond);
    timer->fire();
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 1);
    timer->fire();
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 1);
}

TEST_F(ActivityReporterTest, TimeWithoutInternetIsNotCounted) {
    connected = false;
    auto& activity = make();
    activity.setActive(true);
    activity.start();
    std::this_thread::sleep_for(kOverOneSecond);
    timer->fire();
    EXPECT_FALSE(client->lastPing()["data"].contains("activeTime"));

    connected = true;
    timer->fire();  // finds the connection and starts counting
    std::this_thread::sleep_for(kOverOneSecond);
    client->answer({kRefused});
    timer->fire();
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 1);
}

TEST_F(ActivityReporterTest, StopSendsALastPingForgetsTheTimeAndDisarms) {
    auto& activity = make();
    activity.setActive(true);
    activity.start();
    const auto oldCallback = timer->callback;
    std::this_thread::sleep_for(kOverOneSecond);
    client->answer({kRefused});
    activity.stop();
    ASSERT_EQ(client->sent().size(), 2u);
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 1);
    EXPECT_EQ(timer->due.size(), 1u);  // the last ping arms nothing

    // An expiry that raced with stop sends nothing.
    oldCallback();
    EXPECT_EQ(client->sent().size(), 2u);
    EXPECT_EQ(timer->due.size(), 1u);

    // Resume starts from zero even though the last ping failed: its laps were cleared.
    client->answer({ok(300)});
    activity.resume();
    ASSERT_EQ(client->sent().size(), 3u);
    EXPECT_FALSE(client->lastPing()["data"].contains("activeTime"));
    // The back-off state survived the stop: the failed last ping did not count, success now.
    EXPECT_EQ(lastDue(), 300000u);
    // The old callback stays dead after resume armed a new one.
    oldCallback();
    EXPECT_EQ(client->sent().size(), 3u);
}

// With a sender, start, stop and resume only hand their ping over: a slow backend keeps no window
// waiting. The pings go in the order of the calls, and a reporter gone by then sends nothing.
TEST_F(ActivityReporterTest, ASenderCarriesThePingsOfStartStopAndResumeInTheirOrder) {
    std::deque<std::function<void()>> held;
    bool taking = true;
    auto& activity = make();
    activity.setSender([&](std::function<void()> work) {
        if (!taking) return false;
        held.push_back(std::move(work));
        return true;
    });
    activity.setActive(true);
    activity.start();
    activity.stop();
    activity.resume();
    EXPECT_TRUE(client->sent().empty());
    EXPECT_TRUE(timer->due.empty());
    ASSERT_EQ(held.size(), 3u);

    client->answer({ok(300), kRefused, ok(600)});
    held[0]();
    EXPECT_EQ(client->sent().size(), 1u);
    EXPECT_EQ(lastDue(), 300000u);
    held[1]();  // the last ping arms nothing
    EXPECT_EQ(client->sent().size(), 2u);
    EXPECT_EQ(timer->due.size(), 1u);
    held[2]();
    EXPECT_EQ(client->sent().size(), 3u);
    EXPECT_EQ(lastDue(), 600000u);

    // A sender that takes no more work leaves it to the caller's thread.
    taking = false;
    client->answer({ok(300)});
    activity.stop();
    ASSERT_EQ(client->sent().size(), 4u);
    EXPECT_EQ(client->sent().back().thread, std::this_thread::get_id());

    taking = true;
    held.clear();
    activity.resume();
    reporter.reset();
    held.at(0)();
    EXPECT_EQ(client->sent().size(), 4u);
}

TEST_F(ActivityReporterTest, ResumeCountsFromNowWithoutAskingForTheConnection) {
    connected = false;
    auto& activity = make();
    activity.setActive(true);
    activity.start();
    activity.stop();
    const int asked = connectivityAsked;
    activity.resume();
    EXPECT_EQ(connectivityAsked, asked);
    std::this_thread::sleep_for(kOverOneSecond);
    client->answer({kRefused});
    timer->fire();
    EXPECT_EQ(client->lastPing()["data"]["activeTime"], 1);
    EXPECT_EQ(connectivityAsked, asked + 1);
}

TEST_F(ActivityReporterTest, ResumeOfPausedComputationsCountsNothing) {
    auto& activity = make();
    activity.start();
    activity.stop();
    activity.resume();
    std::this_thread::sleep_for(kOverOneSecond);
    timer->fire();
    EXPECT_FALSE(client->lastPing()["data"].contains("activeTime"));
}

// A pause that comes while a collection on the timer thread decides whether to count on leaves the
// stopwatch stopped: else the paused time until the next ping would count as active. The two
// threads are started together many times, the pause at a varying moment of the collection.
TEST_F(ActivityReporterTest, APauseDuringACollectionIsNeverCountedAsActive) {
    auto& activity = make();
    activity.start();
    // Enough rounds to meet the moment in question many times, within a bound for slow builds.
    constexpr int kRounds = 40000;
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    std::atomic<int> go{0}, paused{0};
    std::atomic<bool> finished{false};
    std::thread pauser([&] {
        std::minstd_rand random(7);
        for (int round = 1;; ++round) {
            while (go.load() < round)
                if (finished) return;
            // Somewhere within the collection, which takes a few microseconds.
            for (unsigned spin = random() % 4000; spin > 0; --spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            activity.setActive(false);
            paused = round;
        }
    });
    int counted = 0;
    int rounds = 0;
    while (rounds < kRounds && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        activity.setActive(true);
        go = rounds;
        timer->fire();
        while (paused.load() < rounds) {
        }
        if (stopwatch->running()) ++counted;
    }
    finished = true;
    pauser.join();
    EXPECT_EQ(counted, 0) << "of " << rounds << " rounds, these left the stopwatch running after the pause";
}

// With a real timer and bounds of a few milliseconds, the pings come from the timer thread.
class ActivityReporterTimerTest : public ActivityReporterTest {
  protected:
    common::ActivityReporter& makeWithRealTimer() {
        params.minActivityPing = 5;
        params.maxActivityPing = 20;
        auto owned = std::make_unique<ScriptedClient>();
        client = owned.get();
        client->answer({kRefused});
        api = std::make_shared<common::ActivityApi>(std::move(owned), kApiKey);
        reporter = std::make_unique<common::ActivityReporter>(params, api, std::make_shared<common::Timer>(),
                                                              stopwatch, [] { return true; });
        return *reporter;
    }
};

TEST_F(ActivityReporterTimerTest, StopWaitsForThePingInFlightAndNothingFollows) {
    auto& activity = makeWithRealTimer();
    activity.start();
    ASSERT_TRUE(client->waitFor(4, 5s));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_NE(client->sent()[i].thread, std::this_thread::get_id());

    {
        std::lock_guard lock(client->mutex);
        client->delay = 100ms;
    }
    const std::size_t seen = client->sent().size();
    ASSERT_TRUE(client->waitFor(seen + 1, 5s));  // a slow ping is now in flight on the timer thread
    activity.stop();
    std::size_t afterStop = 0;
    {
        std::lock_guard lock(client->mutex);
        EXPECT_EQ(client->inFlight, 0);
        afterStop = client->posts.size();
        EXPECT_EQ(client->posts.back().thread, std::this_thread::get_id());  // the last ping
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client->sent().size(), afterStop);
}

TEST_F(ActivityReporterTimerTest, DestructionDuringAPingOnTheTimerThreadIsSafe) {
    auto& activity = makeWithRealTimer();
    activity.start();
    {
        std::lock_guard lock(client->mutex);
        client->delay = 50ms;
    }
    ASSERT_TRUE(client->waitFor(3, 5s));
    reporter.reset();
    // Nothing runs against the destroyed reporter; the process would crash under the sanitizers.
    std::this_thread::sleep_for(60ms);
}

}  // namespace
