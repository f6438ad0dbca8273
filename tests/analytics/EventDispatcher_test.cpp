#include "analytics/EventDispatcher.h"
#include "http/CURLClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

using nlohmann::json;
using platform::log::Severity;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Raises for the payload "boom", posts everything else.
class ThrowingClient : public http::CURLClient {
  public:
    using CURLClient::CURLClient;
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        if (body == "boom") throw std::runtime_error("boom");
        return CURLClient::post(url, body, std::move(headers));
    }
};

// Answers the payloads it knows at a set instant, as a request ended there by the client would
// (sent, or cut before anything went out); refuses or posts the rest as the real client does.
class TimedClient : public http::CURLClient {
  public:
    struct Answer {
        steady_clock::time_point at;
        bool sent;
    };
    TimedClient(std::map<std::string, Answer> answers_)
        : CURLClient(std::string(), std::wstring()), answers(std::move(answers_)) {}
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        const auto found = answers.find(body);
        if (found == answers.end()) return CURLClient::post(url, body, std::move(headers));
        std::this_thread::sleep_until(found->second.at);
        http::Response response;
        response.status = 28;  // CURLE_OPERATION_TIMEDOUT
        response.sent = found->second.sent;
        return response;
    }

  private:
    std::map<std::string, Answer> answers;
};

std::vector<std::string> bodies(const json& requests) {
    std::vector<std::string> result;
    for (const auto& request : requests) result.push_back(request["body"].get<std::string>());
    return result;
}

class EventDispatcherTest : public ::testing::Test {
  protected:
    std::unique_ptr<analytics::EventDispatcher> make(const std::string& url,
                                                     milliseconds budget = milliseconds(30000)) {
        return std::make_unique<analytics::EventDispatcher>(
            url, http::Headers{{"Content-Type", "application/json"}}, [this] { return backend.client(""); },
            budget);
    }
    std::string url(const std::string& path) const { return backend.baseUrl() + path; }

    // Destroys the dispatcher while its worker is held before its first wait, so that every
    // payload is still queued when the stop comes. Returns how long the destruction took.
    milliseconds destroyWithQueue(const std::string& target, const std::vector<std::string>& payloads,
                                  milliseconds budget) {
        std::promise<void> release;
        auto released = release.get_future().share();
        auto dispatcher = std::make_unique<analytics::EventDispatcher>(
            target, http::Headers{},
            [this, released] {
                released.wait();
                return backend.client("");
            },
            budget);
        for (const auto& payload : payloads) dispatcher->enqueue(payload);
        const auto start = steady_clock::now();
        std::thread destroyer([&dispatcher] { dispatcher.reset(); });
        std::this_thread::sleep_for(milliseconds(200));
        release.set_value();
        destroyer.join();
        return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    }

    testing_support::BackendProcess backend;
    testing_support::LogCapture log;
};

TEST_F(EventDispatcherTest, PostsInOrderWithItsHeadersAndSkipsEmptyPayloads) {
    auto dispatcher = make(url("/telemetry"));
    for (const char* payload : {"{\"n\":1}", "", "{\"n\":2}", "{\"n\":3}"}) dispatcher->enqueue(payload);
    dispatcher.reset();

    const json requests = backend.requests("/telemetry");
    EXPECT_EQ(bodies(requests), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
    for (const auto& request : requests) EXPECT_EQ(request["headers"]["content-type"], "application/json");
}

TEST_F(EventDispatcherTest, GoesOnAfterRefusedDroppedAndRaisingPosts) {
    backend.script(json::array({{{"route", "/telemetry"}, {"status", 500}, {"times", 1}},
                                {{"route", "/telemetry"}, {"drop", true}, {"times", 1}}}));
    auto dispatcher = std::make_unique<analytics::EventDispatcher>(
        url("/telemetry"), http::Headers{},
        [this] {
            auto client = std::make_unique<ThrowingClient>(std::string(), std::wstring());
            client->setExtraCaFile(backend.caFile());
            return client;
        },
        milliseconds(30000));
    for (const char* payload : {"a", "b", "boom", "c"}) dispatcher->enqueue(payload);
    dispatcher.reset();

    // "b" met the dropped connection once: a post is not repeated after connecting.
    EXPECT_EQ(bodies(backend.requests("/telemetry")), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(log.contains(Severity::error, "exception in invoker"));
}

TEST_F(EventDispatcherTest, ShutdownTriesEveryQueuedPayloadOnce) {
    destroyWithQueue(url("/telemetry"), {"1", "2", "3"}, milliseconds(30000));
    EXPECT_EQ(bodies(backend.requests("/telemetry")), (std::vector<std::string>{"1", "2", "3"}));

    log.clear();
    destroyWithQueue("https://127.0.0.1:" + std::to_string(testing_support::unusedPort()) + "/telemetry",
                     {"1", "2", "3"}, milliseconds(30000));
    EXPECT_EQ(log.count(), 3u);
    EXPECT_TRUE(log.contains(Severity::warning, "Couldn't connect to server"));
}

TEST_F(EventDispatcherTest, ShutdownDrainIsBoundedInTotal) {
    backend.script({{"route", "/slow"}, {"delayMs", 5000}, {"status", 200}});
    const milliseconds took = destroyWithQueue(url("/slow"), {"1", "2", "3"}, milliseconds(1000));

    // The held worker's 200 ms, the budget, and room for a slow build: far below one answer.
    EXPECT_LT(took.count(), 200 + 1000 + 1300);
    EXPECT_LE(backend.requests("/slow").size(), 1u);
    EXPECT_TRUE(log.contains(Severity::warning, "queued payloads at shutdown"));
}

// Whatever way the budget ended a payload's chance (skipped, or refused unsent for lack of time),
// it is counted once among the dropped, and nothing is tried with no time left.
TEST_F(EventDispatcherTest, PayloadsTheBudgetLeftUnsentAreCountedAsDropped) {
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        // When each timed payload's request ends, from the deadline, and whether it went out.
        std::map<std::string, std::pair<microseconds, bool>> ends;
    };
    const Case cases[] = {
        {"a request cut a moment before the deadline", {{"1", {microseconds(-900), true}}}},
        {"a connection cut by the deadline before anything went out",
         {{"1", {microseconds(-200000), true}}, {"2", {microseconds(200), false}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const auto deadline = steady_clock::now() + milliseconds(500);
        std::map<std::string, TimedClient::Answer> answers;
        for (const auto& [payload, end] : c.ends) answers[payload] = {deadline + end.first, end.second};
        auto dispatcher = std::make_unique<analytics::EventDispatcher>(
            url("/telemetry"), http::Headers{}, [&answers] { return std::make_unique<TimedClient>(answers); },
            milliseconds(30000));
        for (const char* payload : {"1", "2", "3"}) dispatcher->enqueue(payload);
        dispatcher->limit(deadline);
        dispatcher.reset();

        EXPECT_TRUE(log.contains(Severity::warning, "Dropped 2 queued payloads at shutdown"));
        EXPECT_FALSE(log.contains(Severity::warning, "unable to perform http request"));
        EXPECT_TRUE(backend.requests("/telemetry").empty());
    }
}

TEST_F(EventDispatcherTest, ShutdownCutsARequestInProgress) {
    backend.script({{"route", "/slow"}, {"delayMs", 3000}, {"status", 200}});
    auto dispatcher = make(url("/slow"), milliseconds(300));
    dispatcher->enqueue("1");
    for (int i = 0; i < 100 && backend.requests("/slow").empty(); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(backend.requests("/slow").size(), 1u);

    const auto start = steady_clock::now();
    dispatcher.reset();
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count(), 2000);
}

// A limit set when a shutdown begins bounds the drain by its deadline, not by the longer budget: the
// queue's wait does not come on top of the rest of the shutdown.
TEST_F(EventDispatcherTest, ALimitEndsTheDrainByItsDeadline) {
    backend.script({{"route", "/slow"}, {"delayMs", 5000}, {"status", 200}});
    auto dispatcher = make(url("/slow"), milliseconds(30000));
    for (const char* payload : {"1", "2", "3"}) dispatcher->enqueue(payload);
    for (int i = 0; i < 100 && backend.requests("/slow").empty(); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(backend.requests("/slow").size(), 1u);

    const auto start = steady_clock::now();
    dispatcher->limit(start + milliseconds(500));
    dispatcher->limit(start + milliseconds(20000));  // a later one changes nothing
    dispatcher.reset();
    // The deadline and room for a slow build: far below one answer.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count(), 500 + 2000);
    EXPECT_TRUE(log.contains(Severity::warning, "Dropped 2 queued payloads at shutdown"));
}

TEST_F(EventDispatcherTest, KeepsEachProducersOrder) {
    auto dispatcher = make(url("/collect"));
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&dispatcher, p] {
            for (int i = 0; i < 8; ++i) dispatcher->enqueue(std::to_string(p) + ":" + std::to_string(i));
        });
    for (auto& producer : producers) producer.join();
    // Delivered by the running worker, not by the time-bounded shutdown drain.
    dispatcher->waitUntilEmpty(30000);
    dispatcher.reset();

    std::map<char, int> next;
    const auto received = bodies(backend.requests("/collect"));
    EXPECT_EQ(received.size(), 24u);
    for (const auto& body : received) {
        EXPECT_EQ(std::stoi(body.substr(2)), next[body[0]]) << body;
        next[body[0]] = std::stoi(body.substr(2)) + 1;
    }
}

TEST_F(EventDispatcherTest, WaitUntilEmptyReturnsAtOnceForAnEmptyQueue) {
    auto dispatcher = make(url("/telemetry"));
    const auto start = steady_clock::now();
    dispatcher->waitUntilEmpty(3000);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count(), 50);
}

TEST_F(EventDispatcherTest, FailedWorkerKeepsPayloadsAndStillEnds) {
    analytics::EventDispatcher dispatcher(
        url("/telemetry"), {},
        []() -> std::unique_ptr<http::CURLClient> { throw std::runtime_error("no client"); },
        milliseconds(30000));
    for (int i = 0; i < 100 && !log.contains(Severity::error, "exception in invoker"); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(log.contains(Severity::error, "exception in invoker"));

    dispatcher.enqueue("late");
    const auto start = steady_clock::now();
    dispatcher.waitUntilEmpty(300);
    const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
