#include "app/core/Outbox.h"

#include "common/RequestException.h"
#include "http/RetryAfter.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace app {
namespace {

using State = data::OutboxPost::State;

// Outcomes noted in memory beyond this are written on their own rather than waiting for a tick.
constexpr std::size_t kMaxNotedOutcomes = 64;
// The random part of a wait, at most this share of it on top.
constexpr double kJitter = 0.25;

std::string newIdempotencyKey() {
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

std::string routeOf(const data::OutboxPost& post, const PostAttempt& attempt) {
    try {
        if (!attempt.url.empty()) return Poco::URI(attempt.url).getPath();
    } catch (const std::exception&) {
        // The kind names it well enough.
    }
    return post.Kind;
}

std::string outcomeOf(const PostAttempt& attempt) {
    switch (attempt.outcome()) {
        case PostAttempt::Outcome::Taken:
        case PostAttempt::Outcome::Answered:
            return "answered " + std::to_string(attempt.response.status);
        case PostAttempt::Outcome::Unknown:
            return "had no answer";
        case PostAttempt::Outcome::NotSent:
            break;
    }
    return "could not be sent";
}

std::string amountOf(const data::OutboxPost& post) {
    const nlohmann::json payload = platform::json::parseOrDiscarded(post.Payload);
    const nlohmann::json amount =
        payload.is_object() && payload.contains("points") ? payload["points"] : nlohmann::json();
    return amount.is_number() ? amount.dump() : std::string("unknown");
}

// A stored payload as the sender takes it; one that does not read is told by the place and the
// kind of the fault (the text may carry the user's names) and is a discarded value.
nlohmann::json readPayload(const data::OutboxPost& post) {
    try {
        return platform::json::parse(post.Payload);
    } catch (const platform::json::ReadError& e) {
        LOG_ERROR << "Failed to read a backend post: " << e.what();
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

std::chrono::milliseconds delayUntil(std::chrono::steady_clock::time_point at,
                                     std::chrono::steady_clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(at - now), std::chrono::milliseconds(0));
}

}  // namespace

Outbox::Outbox(std::shared_ptr<IOutboxStore> store_, std::shared_ptr<IBackendQueue> worker_)
    : store(std::move(store_)), worker(std::move(worker_)) {
    utils::check_ptr(store);
    utils::check_ptr(worker);
    random = [engine = std::make_shared<std::mt19937_64>(std::random_device{}())] {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
}

Outbox::~Outbox() = default;

void Outbox::setSender(const std::string& kind, Sender sender, Check check) {
    senders[kind] = std::move(sender);
    checks[kind] = std::move(check);
}

bool Outbox::sendable(const std::string& kind, const nlohmann::json& payload) const {
    const auto check = checks.find(kind);
    if (payload.is_discarded()) return false;
    try {
        return check == checks.end() || !check->second || check->second(payload);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to read a backend post: " << e.what();
    }
    return false;
}

void Outbox::setReport(Report report) {
    reportFailure = std::move(report);
}

void Outbox::setRetryWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    firstWait = first;
    longestWait = std::max(first, longest);
}

void Outbox::setSpacing(std::chrono::milliseconds spacing_) {
    spacing = spacing_;
}

void Outbox::setRandom(Random random_) {
    if (random_) random = std::move(random_);
}

void Outbox::setWallClock(EngineClock clock) {
    if (clock) wallClock = std::move(clock);
}

bool Outbox::add(const std::string& kind, std::uint32_t userId, const nlohmann::json& payload) {
    // Replacing bad bytes keeps the post; they can only come from the backend's own texts.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The outcomes ride in this transaction; should it be undone, they are written again later.
    if (!writeOutcomes()) {
        for (const auto& [id, delivered] : writing) noted[id] = delivered;
        writing.clear();
    }
    return store->addOutboxPost(kind, userId, text, newIdempotencyKey()) != 0;
}

bool Outbox::writeOutcomes() {
    for (const auto& [id, delivered] : noted) writing[id] = delivered;
    noted.clear();
    if (writing.empty()) return true;
    std::vector<std::int64_t> delivered;
    std::vector<std::int64_t> refused;
    for (const auto& [id, taken] : writing) (taken ? delivered : refused).push_back(id);
    return store->settleOutboxPosts(delivered, refused);
}

void Outbox::flush() {
    // Its own transaction: what it wrote has committed when it answers true.
    if (writeOutcomes()) {
        writing.clear();
    } else {
        LOG_ERROR << "Failed to note the outcomes of backend posts; they are sent again, with their keys";
    }
}

void Outbox::recover() {
    const std::int64_t interrupted = store->markInterruptedOutboxPosts();
    if (interrupted > 0) {
        LOG_WARNING << interrupted << " backend posts were on their way, without a key, when an earlier "
                    << "program ended; they are not sent again";
    }
}

void Outbox::open() {
    opened = true;
    schedule();
}

void Outbox::close() {
    closed = true;
    flush();
}

void Outbox::deliver() {
    // Called after the transaction of add committed: the outcomes it wrote are stored.
    writing.clear();
    restart = true;
    schedule();
}

void Outbox::schedule() {
    if (!opened || closed || scheduled || inFlight || resuming) return;
    scheduled = true;
    worker->defer([weak = std::weak_ptr<Outbox*>(self)] {
        const auto live = weak.lock();
        if (!live) return;
        (*live)->scheduled = false;
        (*live)->next();
    });
}

void Outbox::wakeAt(Instant at) {
    if (closed || (wakeTimer != 0 && wakeInstant <= at)) return;
    wakeInstant = at;
    wakeTimer = ++timers;
    worker->deferAfter(delayUntil(at, worker->now()),
                       [weak = std::weak_ptr<Outbox*>(self), timer = wakeTimer] {
                           const auto live = weak.lock();
                           // A sooner wake-up took its place.
                           if (!live || (*live)->wakeTimer != timer) return;
                           (*live)->wakeTimer = 0;
                           (*live)->restart = true;
                           (*live)->schedule();
                       });
}

void Outbox::resumeAt(Instant at) {
    if (closed || resuming) return;
    resuming = true;
    worker->deferAfter(delayUntil(at, worker->now()), [weak = std::weak_ptr<Outbox*>(self)] {
        const auto live = weak.lock();
        if (!live) return;
        (*live)->resuming = false;
        (*live)->schedule();
    });
}

std::chrono::milliseconds Outbox::withJitter(std::chrono::milliseconds wait) {
    const double draw = std::clamp(random(), 0.0, 1.0);
    return wait + std::chrono::milliseconds(
                      static_cast<std::int64_t>(static_cast<double>(wait.count()) * kJitter * draw));
}

void Outbox::next() {
    if (!opened || closed || inFlight || resuming) return;
    const Instant now = worker->now();
    if (restart) {
        restart = false;
        cursor = 0;
    }
    for (;;) {
        const auto post = store->nextPendingOutboxPost(cursor, std::string(), newIdempotencyKey);
        if (!post) {
            // What waited for the routes that are back has gone out.
            for (auto route = routes.begin(); route != routes.end();)
                route = route->second.back ? routes.erase(route) : std::next(route);
            return;
        }
        const std::int64_t before = cursor;
        cursor = post->ID;
        if (noted.count(post->ID) || writing.count(post->ID)) continue;
        // Each post waits on its own: one the backend keeps busy holds no other.
        if (const auto wait = waits.find(post->ID); wait != waits.end()) {
            tellIfLong(*post, wait->second, now);
            if (now < wait->second.until) {
                wakeAt(wait->second.until);
                continue;
            }
        }
        // A route in trouble takes nothing more, however many posts wait for it.
        const auto route = routes.find(post->Kind);
        if (route != routes.end() && now < route->second.until) {
            wakeAt(route->second.until);
            continue;
        }
        // Never sent without a key; the next round tries to give it one again.
        if (post->IdempotencyKey.empty()) continue;
        const auto sender = senders.find(post->Kind);
        nlohmann::json payload = readPayload(*post);
        if (sender == senders.end() || !sender->second || !sendable(post->Kind, payload)) {
            LOG_ERROR << "Refused a backend post that cannot be sent: " << post->Kind;
            noted[post->ID] = false;
            continue;
        }
        if (route != routes.end()) {
            if (now < route->second.paced) {
                cursor = before;
                resumeAt(route->second.paced);
                return;
            }
            route->second.paced = now + spacing;
        }
        send(*post, sender->second, std::move(payload));
        return;
    }
}

void Outbox::send(const data::OutboxPost& post, const Sender& sender, nlohmann::json payload) {
    inFlight = true;
    const bool queued =
        worker->submit([send = sender, payload = std::move(payload), post,
                        weak = std::weak_ptr<Outbox*>(self)]() -> IBackendQueue::Continuation {
            PostAttempt attempt;
            try {
                attempt = send(payload, post.IdempotencyKey);
            } catch (const std::exception& e) {
                // No request could be made: nothing left, so it waits as for no connection.
                attempt.response.status = 0;
                attempt.response.body = e.what();
                attempt.message = "Failed to send";
            }
            return [weak, post, attempt = std::move(attempt)] {
                if (const auto live = weak.lock()) (*live)->finish(post, attempt);
            };
        });
    if (!queued) inFlight = false;
}

Outbox::Next Outbox::nextOf(const std::string& kind, const PostAttempt& attempt) {
    switch (attempt.outcome()) {
        case PostAttempt::Outcome::Taken:
            return Next::Taken;
        case PostAttempt::Outcome::NotSent:
        case PostAttempt::Outcome::Unknown:
            return Next::RouteWaits;
        case PostAttempt::Outcome::Answered:
            break;
    }
    const std::int32_t status = attempt.response.status;
    // A request with the same key still running: the backend may take it later, and the others now.
    if (status == 409) return Next::PostWaits;
    // The backend's own trouble, too many requests; for entries also a key it refused, which every
    // entries post carries.
    if (status >= 500 || status == 408 || status == 429) return Next::RouteWaits;
    if (kind == kEntries && (status == 401 || status == 403)) return Next::RouteWaits;
    return Next::Refused;
}

void Outbox::report(const PostAttempt& attempt) {
    if (!reportFailure) return;
    try {
        reportFailure(common::RequestException(attempt.message, attempt.url, attempt.requestBody,
                                               attempt.response.body, attempt.response.status));
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to report a backend post: " << e.what();
    }
}

void Outbox::warnRefused(const data::OutboxPost& post, const PostAttempt& attempt) {
    LOG_WARNING << "The backend refused a post for good: " << routeOf(post, attempt) << " "
                << outcomeOf(attempt) << ", amount " << amountOf(post);
}

void Outbox::tellIfLong(const data::OutboxPost& post, PostWait& wait, Instant now) {
    if (wait.toldLong || now - wait.since < kLongWait) return;
    wait.toldLong = true;
    LOG_WARNING << "A backend post has waited more than an hour: " << wait.route << " " << wait.outcome
                << ", amount " << amountOf(post);
}

void Outbox::waitPost(const data::OutboxPost& post, const PostAttempt& attempt, Instant now) {
    const auto [found, first] = waits.try_emplace(post.ID);
    PostWait& wait = found->second;
    if (first) {
        wait.next = firstWait;
        wait.since = now;
    }
    wait.route = routeOf(post, attempt);
    wait.outcome = outcomeOf(attempt);
    wait.until = now + withJitter(wait.next);
    wait.next = std::min(wait.next * 2, longestWait);
    wakeAt(wait.until);
}

void Outbox::waitRoute(const std::string& kind, const PostAttempt& attempt, Instant now) {
    const auto [found, first] = routes.try_emplace(kind);
    RouteWait& route = found->second;
    if (first) route.next = firstWait;
    route.back = false;
    std::chrono::milliseconds wait = route.next;
    route.next = std::min(route.next * 2, longestWait);
    const std::int32_t status = attempt.response.status;
    const bool mayAsk =
        attempt.outcome() == PostAttempt::Outcome::Answered && (status == 429 || status == 503);
    if (const auto asked = mayAsk
                               ? http::retryAfter(attempt.response.headers, wallClock(), kLongestRetryAfter)
                               : std::nullopt) {
        wait = std::max<std::chrono::milliseconds>(*asked, firstWait);
    }
    route.until = now + withJitter(wait);
    wakeAt(route.until);
}

void Outbox::routeBack(const std::string& kind, Instant now) {
    const auto route = routes.find(kind);
    if (route == routes.end()) return;
    route->second.next = firstWait;
    route->second.until = now;
    route->second.back = true;
}

void Outbox::finish(const data::OutboxPost& post, const PostAttempt& attempt) {
    inFlight = false;
    const Instant now = worker->now();
    const Next follows = nextOf(post.Kind, attempt);
    const auto wait = waits.find(post.ID);
    const bool failedBefore = wait != waits.end();
    // One report for a post's failures in a run, at the first.
    if (follows != Next::Taken && !failedBefore) report(attempt);
    switch (follows) {
        case Next::Taken:
            noted[post.ID] = true;
            if (failedBefore && wait->second.toldLong) {
                const auto minutes =
                    std::chrono::duration_cast<std::chrono::minutes>(now - wait->second.since);
                LOG_WARNING << "A backend post was taken after waiting " << minutes.count()
                            << " minutes: " << routeOf(post, attempt) << ", amount " << amountOf(post);
            }
            waits.erase(post.ID);
            routeBack(post.Kind, now);
            break;
        case Next::Refused:
            noted[post.ID] = false;
            waits.erase(post.ID);
            routeBack(post.Kind, now);
            warnRefused(post, attempt);
            break;
        case Next::PostWaits:
            waitPost(post, attempt, now);
            routeBack(post.Kind, now);
            break;
        case Next::RouteWaits:
            if (!failedBefore && attempt.outcome() == PostAttempt::Outcome::Unknown) {
                LOG_WARNING << "No answer to a backend post (" << post.Kind
                            << "); it is sent again with its key";
            }
            waitPost(post, attempt, now);
            waitRoute(post.Kind, attempt, now);
            break;
    }
    if (closed || noted.size() >= kMaxNotedOutcomes) flush();
    next();
}

}  // namespace app
