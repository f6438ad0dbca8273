/*
 * Turns each attempt's outcome into a decision and into instants for the outbox. nextOf classifies
 * the answer. answered then either forgets the post and opens its route again, or advances the
 * post's own doubling wait and the route's. attempting pushes a troubled route's pace one spacing
 * ahead, and opensAt returns the later of the route's hold and its pace. drained erases a route
 * that is back from trouble and has nothing due, so it is no longer paced.
 */
#include "app/core/OutboxRetryPolicy.h"

#include "http/RetryAfter.h"

#include <algorithm>
#include <optional>
#include <random>
#include <utility>

namespace app {
namespace {

// The random part of a wait, at most this share of it on top.
constexpr double kJitter = 0.25;

}  // namespace

// Only an answered attempt has its status read: NotSent and Unknown always wait. For example, a
// 503 waits, a 404 is refused, and a 401 waits only on a keyed route and is refused elsewhere.
OutboxRetryPolicy::Next OutboxRetryPolicy::nextOf(const PostAttempt& attempt, bool keyedRoute) {
    switch (attempt.outcome()) {
        case PostAttempt::Outcome::Taken:
            return Next::Taken;
        case PostAttempt::Outcome::NotSent:
        case PostAttempt::Outcome::Unknown:
            return Next::Waits;
        case PostAttempt::Outcome::Answered:
            break;
    }
    const std::int32_t status = attempt.response.status;
    // A request with the same key still running: the backend may take it later.
    if (status == 409) return Next::Waits;
    if (status >= 500 || status == 408 || status == 429) return Next::Waits;
    if (keyedRoute && (status == 401 || status == 403)) return Next::Waits;
    return Next::Refused;
}

OutboxRetryPolicy::OutboxRetryPolicy()
    : random([engine = std::make_shared<std::mt19937_64>(std::random_device{}())] {
          return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
      }) {}

void OutboxRetryPolicy::setWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    firstWait = first;
    // When longest is below first it is raised to first, so setWaits(5s, 2s) gives a steady 5s
    // wait.
    longestWait = std::max(first, longest);
}

void OutboxRetryPolicy::setSpacing(std::chrono::milliseconds spacing_) {
    spacing = spacing_;
}

void OutboxRetryPolicy::setRandom(Random random_) {
    // An empty function is ignored, so random is never left empty.
    if (random_) random = std::move(random_);
}

std::chrono::milliseconds OutboxRetryPolicy::withJitter(std::chrono::milliseconds wait) {
    // The draw is clamped, so at most a quarter is added. For example, a 1000 ms wait with a draw
    // of 0.5 gives 1125 ms; the fraction is truncated.
    const double draw = std::clamp(random(), 0.0, 1.0);
    return wait + std::chrono::milliseconds(
                      static_cast<std::int64_t>(static_cast<double>(wait.count()) * kJitter * draw));
}

std::chrono::milliseconds OutboxRetryPolicy::longer(std::chrono::milliseconds wait) const {
    return std::min(wait * 2, longestWait);
}

void OutboxRetryPolicy::attempting(const std::string& route, Instant now) {
    // A route that has never been in trouble is not paced.
    if (const auto found = routes.find(route); found != routes.end()) found->second.paced = now + spacing;
}

OutboxRetryPolicy::Instant OutboxRetryPolicy::answered(const std::string& route, std::int64_t post, Next next,
                                                       const PostAttempt& attempt, Instant now,
                                                       std::chrono::system_clock::time_point wall) {
    // A definite answer opens a known route now with its first wait, and marks it back so that
    // what waited goes out paced until drained erases it.
    if (next != Next::Waits) {
        posts.erase(post);
        if (const auto found = routes.find(route); found != routes.end()) {
            Route& back = found->second;
            back.next = firstWait;
            back.failures = 0;
            back.until = now;
            back.back = true;
        }
        return now;
    }
    // The first failure of a post starts it at firstWait; this attempt uses the current wait, and
    // the next attempt the doubled one.
    std::chrono::milliseconds& ownWait = posts.try_emplace(post, firstWait).first->second;
    const Instant postUntil = now + withJitter(ownWait);
    ownWait = longer(ownWait);

    const auto [found, newRoute] = routes.try_emplace(route);
    Route& held = found->second;
    if (newRoute) held.next = firstWait;
    held.back = false;
    ++held.failures;
    const std::int32_t status = attempt.response.status;
    const bool answeredSo = attempt.outcome() == PostAttempt::Outcome::Answered;
    // A 409 that comes when failures has just become 1 leaves the route's hold and its next wait
    // untouched. Any second failure in a row, 409 included, holds the route.
    if (answeredSo && status == 409 && held.failures == 1) return postUntil;
    std::chrono::milliseconds wait = held.next;
    held.next = longer(held.next);
    if (answeredSo && (status == 429 || status == 503)) {
        if (const auto asked = http::retryAfter(attempt.response.headers, wall, kLongestRetryAfter))
            wait = std::max<std::chrono::milliseconds>(wait, *asked);
    }
    held.until = now + withJitter(wait);
    return postUntil;
}

OutboxRetryPolicy::Instant OutboxRetryPolicy::opensAt(const std::string& route) const {
    const auto found = routes.find(route);
    // An unknown route opens at the epoch, so it is open now.
    if (found == routes.end()) return Instant{};
    return std::max(found->second.until, found->second.paced);
}

void OutboxRetryPolicy::drained(const std::string& route) {
    const auto found = routes.find(route);
    if (found != routes.end() && found->second.back) routes.erase(found);
}

void OutboxRetryPolicy::forget(std::int64_t post) {
    posts.erase(post);
}

}  // namespace app
