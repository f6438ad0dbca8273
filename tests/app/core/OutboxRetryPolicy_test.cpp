// The outbox's waits and the pace of its routes: answers and instants in, instants out.
#include "app/core/OutboxRetryPolicy.h"

#include "tests/app/core/HttpDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using app::OutboxRetryPolicy;
using Next = OutboxRetryPolicy::Next;
using Instant = OutboxRetryPolicy::Instant;
using engine_testing::httpDate;
using namespace std::chrono_literals;

constexpr const char* kRoute = "entries";

// A fixed instant of the wall clock, which dates of a Retry-After are read against.
const std::chrono::system_clock::time_point kWall = std::chrono::system_clock::from_time_t(1781073000);

// An answer: a status (below 100: the transport's failure), whether the request left, a Retry-After.
struct Reply {
    Reply(int status_, bool sent_ = true, std::string retryAfter_ = "")
        : status(status_), sent(sent_), retryAfter(std::move(retryAfter_)) {}
    int status;
    bool sent;
    std::string retryAfter;
};

app::PostAttempt attemptOf(const Reply& answer) {
    http::Headers headers;
    if (!answer.retryAfter.empty()) headers.emplace("Retry-After", answer.retryAfter);
    return app::PostAttempt{http::Response{answer.status, "", headers, answer.sent}, "", "", ""};
}

TEST(OutboxRetryPolicyTest, WhatAnAnswerMeansForItsPost) {
    const struct {
        Reply answer;
        bool keyedRoute;
        Next next;
    } cases[] = {
        {{200}, false, Next::Taken},         {{400}, false, Next::Refused},      {{404}, true, Next::Refused},
        {{409}, false, Next::Waits},         {{408}, false, Next::Waits},        {{429}, false, Next::Waits},
        {{500}, false, Next::Waits},         {{503}, true, Next::Waits},         {{401}, true, Next::Waits},
        {{403}, true, Next::Waits},          {{401}, false, Next::Refused},      {{403}, false, Next::Refused},
        {{7, false}, false, Next::Waits},    {{28, true}, false, Next::Waits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer.status) + (c.keyedRoute ? " keyed" : ""));
        EXPECT_EQ(OutboxRetryPolicy::nextOf(attemptOf(c.answer), c.keyedRoute), c.next);
    }
}

// One attempt of a case: which post, when (ms from the start), its answer, and what follows: from
// when the post may go again and from when the route takes its next attempt (ms from the start).
struct Step {
    std::int64_t post;
    int at;
    Reply answer;
    int postFrom;
    int routeFrom;
};

// Waits of 1 s doubling up to 8 s, without their random part, no spacing unless a case sets one.
void play(OutboxRetryPolicy& policy, const std::vector<Step>& steps) {
    const Instant start{std::chrono::hours(1000)};
    const auto offset = [&](Instant at) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count());
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const Instant at = start + std::chrono::milliseconds(step.at);
        ASSERT_LE(offset(std::max(policy.opensAt(kRoute), start)), step.at) << "the route was held";
        policy.attempting(kRoute, at);
        const app::PostAttempt attempt = attemptOf(step.answer);
        const Next next = OutboxRetryPolicy::nextOf(attempt, true);
        const Instant until = policy.answered(kRoute, step.post, next, attempt, at,
                                              kWall + std::chrono::milliseconds(step.at));
        if (next == Next::Waits) {
            EXPECT_EQ(offset(until), step.postFrom);
        }
        EXPECT_EQ(offset(std::max(policy.opensAt(kRoute), start)), step.routeFrom);
    }
}

OutboxRetryPolicy policyForCases() {
    OutboxRetryPolicy policy;
    policy.setWaits(1s, 8s);
    policy.setSpacing(0ms);
    policy.setRandom([] { return 0.0; });
    return policy;
}

TEST(OutboxRetryPolicyTest, TheRoutesWaitCountsEveryAttemptWithoutADefiniteAnswer) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the route in trouble: its wait doubles up to the longest, as the post's",
         {{1, 0, {503}, 1000, 1000},
          {1, 1000, {503}, 3000, 3000},
          {1, 3000, {7, false}, 7000, 7000},
          {1, 7000, {28, true}, 15000, 15000},
          {1, 15000, {500}, 23000, 23000}}},
        {"a lone busy key holds its post only", {{1, 0, {409}, 1000, 0}, {2, 0, {200}, 0, 0}}},
        {"busy keys in a row hold the route as a 503 does",
         {{1, 0, {409}, 1000, 0},
          {2, 0, {409}, 1000, 1000},
          {3, 1000, {409}, 2000, 3000},
          {1, 3000, {409}, 5000, 7000},
          {4, 7000, {409}, 8000, 15000}}},
        {"a busy key does not set back a route in trouble",
         {{1, 0, {503}, 1000, 1000}, {2, 1000, {409}, 2000, 3000}, {1, 3000, {503}, 5000, 7000}}},
        {"a post taken sets the route back to its first wait",
         {{1, 0, {503}, 1000, 1000},
          {1, 1000, {503}, 3000, 3000},
          {1, 3000, {200}, 0, 3000},
          {2, 3000, {503}, 4000, 4000},
          {2, 4000, {409}, 6000, 6000}}},
        {"a post refused for good too",
         {{1, 0, {429}, 1000, 1000}, {1, 1000, {503}, 3000, 3000}, {2, 3000, {400}, 0, 3000},
          {1, 3000, {503}, 7000, 4000}}},
        {"a busy key after a taken post holds its post only",
         {{1, 0, {503}, 1000, 1000}, {2, 1000, {200}, 0, 1000}, {1, 1000, {409}, 3000, 1000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboxRetryPolicy policy = policyForCases();
        play(policy, c.steps);
    }
}

// The route's wait has reached 4 s: a Retry-After lengthens it, never shortens it; it is read on a
// 429 or a 503 only, and cut to an hour.
TEST(OutboxRetryPolicyTest, ARetryAfterLengthensTheRoutesWaitAndNeverShortensIt) {
    const struct {
        const char* name;
        Reply answer;
        int routeFrom;
    } cases[] = {
        {"none", {503}, 7000},
        {"0", {503, true, "0"}, 7000},
        {"1", {503, true, "1"}, 7000},
        {"a date past", {503, true, httpDate(kWall - 60s)}, 7000},
        {"a date now", {503, true, httpDate(kWall + 3s)}, 7000},
        {"unreadable", {503, true, "soon"}, 7000},
        {"longer, in seconds", {503, true, "120"}, 123000},
        {"longer, on a 429", {429, true, "30"}, 33000},
        {"longer, as a date", {503, true, httpDate(kWall + 93s)}, 93000},
        {"beyond the bound", {503, true, "86400"}, 3000 + 3600000},
        {"on a 500", {500, true, "120"}, 7000},
        {"on a 409", {409, true, "120"}, 7000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboxRetryPolicy policy = policyForCases();
        play(policy, {{1, 0, {503}, 1000, 1000}, {1, 1000, {503}, 3000, 3000}, {1, 3000, c.answer, 7000, c.routeFrom}});
    }
}

// A route back from trouble takes its attempts a spacing apart until it has nothing due; a route
// never in trouble is not paced.
TEST(OutboxRetryPolicyTest, ARouteBackFromTroubleIsPacedUntilItHasNothingDue) {
    OutboxRetryPolicy policy = policyForCases();
    policy.setSpacing(250ms);
    const Instant start{std::chrono::hours(1000)};
    policy.attempting(kRoute, start);
    policy.answered(kRoute, 1, Next::Taken, attemptOf({200}), start, kWall);
    EXPECT_LE(policy.opensAt(kRoute), start);
    policy.attempting(kRoute, start);
    const auto busy = attemptOf({503});
    policy.answered(kRoute, 1, Next::Waits, busy, start, kWall);
    EXPECT_EQ(policy.opensAt(kRoute), start + 1s);
    policy.attempting(kRoute, start + 1s);
    policy.answered(kRoute, 1, Next::Taken, attemptOf({200}), start + 1s, kWall);
    EXPECT_EQ(policy.opensAt(kRoute), start + 1250ms);
    policy.attempting(kRoute, start + 1250ms);
    EXPECT_EQ(policy.opensAt(kRoute), start + 1500ms);
    policy.drained(kRoute);
    EXPECT_LE(policy.opensAt(kRoute), start);
}

// Each wait carries its own random part, up to a quarter of it, on top; the post's is drawn first.
TEST(OutboxRetryPolicyTest, EachWaitCarriesItsOwnRandomPart) {
    OutboxRetryPolicy policy = policyForCases();
    std::vector<double> draws = {0.5, 0.999};
    std::size_t drawn = 0;
    policy.setRandom([&] { return draws[drawn++ % draws.size()]; });
    const Instant start{std::chrono::hours(1000)};
    const Instant until = policy.answered(kRoute, 1, Next::Waits, attemptOf({503}), start, kWall);
    EXPECT_EQ(until, start + 1125ms);
    EXPECT_EQ(policy.opensAt(kRoute), start + 1249ms);
    EXPECT_EQ(drawn, 2u);
}

}  // namespace
