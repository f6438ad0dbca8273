/*
 * Runs the Google Analytics tracker against a local backend process that records each request to
 * /collect and can be scripted to delay its answer. A fixture builds every tracker with the
 * backend's address, fixed user agent callbacks and dispatch settings for the empty-queue wait and
 * the shutdown budget. Tests then track events and either wait for hits or destroy the tracker and
 * time how long destruction blocks. Hit bodies are decoded into a map, and the decoder reports any
 * parameter sent twice.
 */
#include "analytics/GoogleAnalyticsTracker.h"
#include "analytics/InteractionEvent.h"
#include "analytics/ScreenEvent.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <Poco/URI.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// The loop stops before the end, so an empty body gives an empty map. A repeated name fails the
// test instead of being overwritten.
std::map<std::string, std::string> decodePairs(const std::string& payload) {
    std::map<std::string, std::string> result;
    size_t start = 0;
    while (start < payload.size()) {
        const size_t end = std::min(payload.find('&', start), payload.size());
        const std::string pair = payload.substr(start, end - start);
        const size_t equals = pair.find('=');
        std::string value;
        Poco::URI::decode(pair.substr(equals + 1), value);
        EXPECT_TRUE(result.emplace(pair.substr(0, equals), value).second) << "repeated " << pair;
        start = end + 1;
    }
    return result;
}

// Uses the steady clock, so a change to the wall clock cannot distort the measured destruction
// times.
long long elapsedMs(steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

class GoogleAnalyticsTrackerTest : public ::testing::Test {
  protected:
    // The ids "client-1", "UA-1-1" and "1" come back in each hit as cid, tid and v. The lambdas
    // capture the agent strings by value, so they stay valid for the tracker's lifetime.
    std::unique_ptr<analytics::GoogleAnalyticsTracker> make(std::string userAgent,
                                                            std::string systemUserAgent = "system agent",
                                                            std::int64_t waitMs = 3000,
                                                            milliseconds budget = milliseconds(30000)) {
        analytics::GoogleAnalyticsTracker::Options options;
        options.collectorUrl = backend.baseUrl();
        options.userAgent = [userAgent] { return userAgent; };
        options.systemUserAgent = [systemUserAgent] { return systemUserAgent; };
        options.dispatch.makeClient = [this] { return backend.client(""); };
        options.dispatch.shutdownBudget = budget;
        options.dispatch.emptyQueueWaitMs = waitMs;
        return std::make_unique<analytics::GoogleAnalyticsTracker>("client-1", "UA-1-1", "1", std::move(options));
    }
    // Waits (bounded) until the collector has seen n hits.
    json waitForHits(size_t n) {
        json hits = backend.requests("/collect");
        // Polls at most 250 times, 20 ms apart, which is about 5 s. It returns whatever arrived,
        // so callers still assert the count.
        for (int i = 0; i < 250 && hits.size() < n; ++i) {
            std::this_thread::sleep_for(milliseconds(20));
            hits = backend.requests("/collect");
        }
        return hits;
    }

    // Each test gets its own backend, so recorded requests and scripted delays do not leak between
    // tests.
    testing_support::BackendProcess backend;
};

TEST_F(GoogleAnalyticsTrackerTest, PostsAScreenHitWithItsIdentification) {
    auto tracker = make("Mozilla/5.0 (Windows NT 10.0; WOW64; MSIE 11.0)");
    tracker->track(std::make_shared<analytics::ScreenEvent>("Orbelin", "1.2.3", "Dashboard"));
    const json hits = waitForHits(1);
    ASSERT_EQ(hits.size(), 1u);

    EXPECT_EQ(hits[0]["method"], "POST");
    // The hit is a POST with a text/plain body holding the form-encoded pairs.
    EXPECT_EQ(hits[0]["headers"]["content-type"], "text/plain");
    // The hit carries the event's own four parameters plus the tracker's v, tid, cid and ua.
    EXPECT_EQ(decodePairs(hits[0]["body"].get<std::string>()),
              (std::map<std::string, std::string>{{"t", "screenview"},
                                                  {"an", "Orbelin"},
                                                  {"av", "1.2.3"},
                                                  {"cd", "Dashboard"},
                                                  {"v", "1"},
                                                  {"tid", "UA-1-1"},
                                                  {"cid", "client-1"},
                                                  {"ua", "Mozilla/5.0 (Windows NT 10.0; WOW64; MSIE 11.0)"}}));
}

TEST_F(GoogleAnalyticsTrackerTest, IdentificationReplacesTheEventsOwnAndHostileValuesStayInTheirPair) {
    // This event tries to supply its own cid and v, and hides "&cid=" inside a label.
    struct Spoofing : analytics::Event {
        analytics::Parameters getParameters() override {
            return {{"t", "event"}, {"cid", "spoofed"}, {"v", "9"}, {"el", "x&cid=evil ="}};
        }
    };
    auto tracker = make("agent");
    tracker->track(std::make_shared<Spoofing>());
    // A null event produces no hit, so only one request is expected.
    tracker->track(nullptr);
    const json hits = waitForHits(1);
    ASSERT_EQ(hits.size(), 1u);
    const auto pairs = decodePairs(hits[0]["body"].get<std::string>());
    EXPECT_EQ(pairs.at("cid"), "client-1");
    EXPECT_EQ(pairs.at("v"), "1");
    // The label's '&' and '=' arrive encoded, so the label decodes back intact and adds no extra
    // cid pair.
    EXPECT_EQ(pairs.at("el"), "x&cid=evil =");
}

TEST_F(GoogleAnalyticsTrackerTest, UserAgentFallsBackToTheSystemsAndMayBeAbsent) {
    EXPECT_EQ(make("agent")->getUserAgent(), "agent");
    // An empty own agent falls back to the system agent.
    EXPECT_EQ(make("", "system agent")->getUserAgent(), "system agent");

    auto tracker = make("", "");
    EXPECT_EQ(tracker->getUserAgent(), "");
    tracker->track(std::make_shared<analytics::InteractionEvent>("c", "a", "l"));
    const json hits = waitForHits(1);
    ASSERT_EQ(hits.size(), 1u);
    // With both agents empty, the hit has no ua pair at all rather than an empty one.
    EXPECT_EQ(decodePairs(hits[0]["body"].get<std::string>()).count("ua"), 0u);
}

TEST_F(GoogleAnalyticsTrackerTest, DestructionWithAnEmptyQueueDoesNotWait) {
    auto tracker = make("agent");
    const auto start = steady_clock::now();
    tracker.reset();
    // The empty-queue wait is 3000 ms here, yet destruction must return within 1 s, so that wait
    // is not spent when nothing is queued.
    EXPECT_LT(elapsedMs(start), 1000);
}

TEST_F(GoogleAnalyticsTrackerTest, DestructionDeliversWhatIsQueued) {
    auto tracker = make("agent");
    for (const char* label : {"1", "2", "3"})
        tracker->track(std::make_shared<analytics::InteractionEvent>("c", "a", label));
    tracker.reset();
    // Requests are read right after reset without polling, so destruction must block until every
    // queued hit is sent, in tracking order.
    const json hits = backend.requests("/collect");
    ASSERT_EQ(hits.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(decodePairs(hits[i]["body"].get<std::string>()).at("el"), std::to_string(i + 1));
}

TEST_F(GoogleAnalyticsTrackerTest, DestructionIsBoundedWhenTheCollectorHangs) {
    // Each answer takes 8000 ms, far longer than any allowed shutdown.
    backend.script({{"route", "/collect"}, {"delayMs", 8000}, {"status", 200}});
    auto tracker = make("agent", "", 400, milliseconds(400));
    for (const char* label : {"1", "2", "3"})
        tracker->track(std::make_shared<analytics::InteractionEvent>("c", "a", label));
    const auto start = steady_clock::now();
    tracker.reset();
    const auto took = elapsedMs(start);
    // With a 400 ms wait and a 400 ms budget, destruction takes at least about 300 ms and at most
    // 400 + 400 + 1500 = 2300 ms, well short of one 8000 ms answer.
    EXPECT_GE(took, 300);
    // The queue wait, the drain budget and room for a loaded build: far below one answer.
    EXPECT_LT(took, 400 + 400 + 1500);
}

TEST_F(GoogleAnalyticsTrackerTest, DestructionWaitsAtMostThreeSecondsByDefault) {
    backend.script({{"route", "/collect"}, {"delayMs", 8000}, {"status", 200}});
    auto tracker = make("agent", "", analytics::AnalyticsTracker::kEmptyQueueWaitMs, milliseconds(200));
    for (const char* label : {"1", "2"})
        tracker->track(std::make_shared<analytics::InteractionEvent>("c", "a", label));
    const auto start = steady_clock::now();
    tracker.reset();
    const auto took = elapsedMs(start);
    // The default wait shows up as at least 2900 ms. The upper bound is 3000 + 200 + 4000 = 7200
    // ms.
    EXPECT_GE(took, 2900);
    // The default wait and the drain budget, with room for a loaded machine: still below the answer.
    EXPECT_LT(took, 3000 + 200 + 4000);
}

// A shutdown's limit ends the queue wait and the drain together, by its deadline.
TEST_F(GoogleAnalyticsTrackerTest, ALimitEndsTheDestructionByItsDeadline) {
    // The wait and the budget are both the library defaults here, so only the limit can end
    // destruction early.
    backend.script({{"route", "/collect"}, {"delayMs", 8000}, {"status", 200}});
    auto tracker = make("agent", "", analytics::AnalyticsTracker::kEmptyQueueWaitMs,
                        analytics::EventDispatcher::kShutdownBudget);
    for (const char* label : {"1", "2"})
        tracker->track(std::make_shared<analytics::InteractionEvent>("c", "a", label));
    const auto start = steady_clock::now();
    // The deadline is 400 ms after start, and destruction must end within 400 + 1500 ms despite
    // the larger defaults.
    tracker->limit(start + milliseconds(400));
    tracker.reset();
    EXPECT_LT(elapsedMs(start), 400 + 1500);
}

// Hits carry the client id and the user agent: a collector named by a plain http address gets none.
TEST_F(GoogleAnalyticsTrackerTest, ACollectorThatIsNotHttpsGetsNoHit) {
    // The listener only reports whether anything connected to it.
    testing_support::PlainListener plain;
    analytics::GoogleAnalyticsTracker::Options options;
    options.collectorUrl = plain.url();
    options.userAgent = [] { return std::string("agent"); };
    // No client factory is set, so the tracker makes its own client for the plain address.
    auto tracker =
        std::make_unique<analytics::GoogleAnalyticsTracker>("client-1", "UA-1-1", "1", std::move(options));
    tracker->track(std::make_shared<analytics::ScreenEvent>("Orbelin", "0.17.0", "Main"));
    tracker.reset();  // every queued hit had its one attempt
    EXPECT_FALSE(plain.reached());
}

}  // namespace
