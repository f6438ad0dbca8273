// The outbox against the stand-in backend whose entries route is down for ten minutes (503, with
// or without a Retry-After, or 409 to every post) while a post is stored every 6 s: counted at the
// stand-in, the attempts a minute stay flat however many posts wait; once the route is back the
// backlog goes out a few a second; every post arrives once and each post's failures reach telemetry
// once. The outbox's waits run on a fake clock, so the ten minutes take seconds.

#include "app/core/SweepstakesApi.h"
#include "tests/integration/DeliveryFixture.h"
#include "tests/support/Deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

constexpr const char* kRoute = "/sweepstakes/add-entries";

// An attempt as the outbox's sender saw it: when, with which key, and whether it was taken.
struct Sent {
    Instant at;
    std::string key;
    bool taken;
};

// What an outage did.
struct Outage {
    // Attempts the stand-in received in each minute of the outage.
    std::vector<std::size_t> perMinute;
    // Instants of the attempts during the outage, and the most within one second after it.
    std::vector<Instant> during;
    std::size_t mostInOneSecond = 0;
};

std::string describe(const Outage& outage) {
    std::string text = "attempts a minute:";
    for (const std::size_t count : outage.perMinute) text += " " + std::to_string(count);
    return text + "; most in one second after: " + std::to_string(outage.mostInOneSecond);
}

// The attempts a minute stay flat and few however many posts wait, and the backlog returns
// without a burst.
void expectFlat(const Outage& result) {
    SCOPED_TRACE(describe(result));
    ASSERT_EQ(result.perMinute.size(), 10u);
    for (const std::size_t count : result.perMinute) EXPECT_LE(count, result.perMinute.front());
    EXPECT_LE(result.during.size(), 15u);
    EXPECT_LE(result.mostInOneSecond, 4u);
}

class OutboxOutage : public testing_support::DeliveryTest {
  protected:
    void SetUp() override {
        DeliveryTest::SetUp();
        api = std::make_shared<app::SweepstakesApi>(
            app::SweepstakesApiParams{backend.baseUrl(), "", "anon", "orbelin", "0.17.0", "orbelin.app"},
            backend.client());
        promotion = api->getPromotions().at(0).id;
        outbox->setRandom([engine = std::make_shared<std::mt19937>(46)] {
            return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
        });
        outbox->setSender(app::Outbox::kEntries, [this](const json& post, const std::string& key) {
            const app::PostAttempt attempt = api->postEntries(
                promotion, {post.at("userName").get<std::string>(), "p1", "Active time", 100}, key);
            std::lock_guard lock(mutex);
            sent.push_back({deliveries->now(), key, attempt.outcome() == app::PostAttempt::Outcome::Taken});
            return attempt;
        });
        outbox->open();
    }

    std::size_t received() { return backend.requests(kRoute).size(); }

    // Ten minutes of that status with these headers, a post stored every 6 s, then an hour with the
    // route back.
    Outage outage(const json& headers, int status = 503) {
        backend.script({{"route", kRoute}, {"status", status}, {"body", "down"}, {"headers", headers}});
        Outage result;
        const Instant start = deliveries->now();
        std::size_t counted = 0;
        for (int n = 1; n <= 100; ++n) {
            EXPECT_TRUE(
                outbox->add(app::Outbox::kEntries, 7, json{{"userName", "user" + std::to_string(n)}}));
            outbox->deliver();
            deliveries->passTime(6s);
            if (n % 10 == 0) {
                const std::size_t now = received();
                result.perMinute.push_back(now - counted);
                counted = now;
            }
        }
        const Instant back = deliveries->now();
        EXPECT_EQ(back - start, 10min);
        backend.clearScript();
        deliveries->passTime(1h);
        outbox->flush();

        std::lock_guard lock(mutex);
        std::vector<Instant> after;
        for (const Sent& attempt : sent) (attempt.at < back ? result.during : after).push_back(attempt.at);
        for (std::size_t first = 0, last = 0; last < after.size(); ++last) {
            while (after[last] - after[first] >= 1s) ++first;
            result.mostInOneSecond = std::max(result.mostInOneSecond, last - first + 1);
        }
        EXPECT_EQ(received(), sent.size());
        return result;
    }

    // Each post arrived once, nothing waits, and each post that failed was reported once.
    void expectEachPostOnceAndEachFailureReportedOnce() {
        const json state = backend.state();
        std::set<std::string> users;
        for (const json& entry : state["entries"]) users.insert(entry.value("email", std::string()));
        EXPECT_EQ(state["entries"].size(), 100u);
        EXPECT_EQ(users.size(), 100u);
        EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);
        std::set<std::string> failed;
        for (const Sent& attempt : sent)
            if (!attempt.taken) failed.insert(attempt.key);
        const auto externals = [&] {
            std::size_t count = 0;
            for (const json& request : backend.requests("/telemetry")) {
                const json event = json::parse(request.value("body", std::string()), nullptr, false);
                if (event.is_object() && event["info"].value("name", std::string()) == "External") ++count;
            }
            return count;
        };
        testing_support::waitUntil([&] { return externals() >= failed.size(); }, 10s, 20ms);
        EXPECT_EQ(externals(), failed.size());
    }

    std::shared_ptr<app::SweepstakesApi> api;
    std::string promotion;
    std::mutex mutex;
    std::vector<Sent> sent;
};

TEST_F(OutboxOutage, DownForTenMinutesTheAttemptsStayFlatAndTheBacklogReturnsWithoutABurst) {
    const Outage result = outage(json::object());
    RecordProperty("outage", describe(result));
    expectFlat(result);
    expectEachPostOnceAndEachFailureReportedOnce();
}

// A Retry-After that asks for no wait, or a busy key for every post, is held to the pace of a plain
// 503's attempts.
TEST_F(OutboxOutage, DownForTenMinutesWithoutAWaitAskedOrEveryKeyBusyTheAttemptsStayFlat) {
    const struct {
        const char* name;
        json headers;
        int status;
    } cases[] = {{"Retry-After: 0", {{"Retry-After", "0"}}, 503}, {"409", json::object(), 409}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status == 409) {
            // A run of its own: the posts of the first case are in, and counted from here.
            backend.clearRequests();
            std::lock_guard lock(mutex);
            sent.clear();
        }
        const Outage result = outage(c.headers, c.status);
        RecordProperty(c.name, describe(result));
        expectFlat(result);
    }
}

TEST_F(OutboxOutage, DownForTenMinutesWithRetryAfterItsWaitIsHonoured) {
    const Outage result = outage({{"Retry-After", "120"}});
    RecordProperty("outage", describe(result));
    SCOPED_TRACE(describe(result));
    ASSERT_GE(result.during.size(), 2u);
    for (std::size_t i = 1; i < result.during.size(); ++i) {
        EXPECT_GE(result.during[i] - result.during[i - 1], 120s) << i;
        EXPECT_LE(result.during[i] - result.during[i - 1], 150s) << i;
    }
    EXPECT_LE(result.mostInOneSecond, 4u);
    expectEachPostOnceAndEachFailureReportedOnce();
}

}  // namespace
