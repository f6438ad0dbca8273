/*
 * Sends stored backend posts one at a time through a worker queue and records how each ended.
 * Pending posts are read from the store into an in-memory schedule and paced per kind by a retry
 * policy; next picks a post, send hands it to the worker, and finish runs from the continuation
 * the job returns, so at most one post is in flight. Outcomes gather in noted and reach the store
 * in batches, inside add's transaction or on their own through flush, passing through writing
 * until a commit is known. open starts sending, deliver follows each committed add, and close
 * stops it and writes what is left.
 */
#include "app/core/Outbox.h"

#include "common/RequestException.h"
#include "http/RetryAfter.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace app {
namespace {

using State = data::OutboxPost::State;

// Outcomes noted in memory beyond this are written on their own rather than waiting for a tick.
constexpr std::size_t kMaxNotedOutcomes = 64;
// The posts one turn of the main loop looks at before it lets other work run.
constexpr int kChoicesATurn = 256;

// A new random UUID text per call; add gives one to each stored post.
std::string newIdempotencyKey() {
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

// Example: a url whose path is /v1/award with a query gives "/v1/award"; an empty or unparsable
// url falls back to the post's kind.
std::string routeOf(const data::OutboxPost& post, const PostAttempt& attempt) {
    try {
        if (!attempt.url.empty()) return Poco::URI(attempt.url).getPath();
    } catch (const std::exception&) {
        // The kind names it well enough.
    }
    return post.Kind;
}

// Taken and Answered both give "answered" with the status, such as "answered 503"; NotSent and any
// other value give "could not be sent".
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

// Only a numeric "points" is shown: {"points": 25} gives "25", while a missing field, a text or an
// unreadable payload gives "unknown".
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
    // A discarded value makes sendable refuse the post, so next settles it as refused.
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

// Rounds up and never goes below zero: 1.2 ms ahead gives 2 ms, a past instant gives 0.
std::chrono::milliseconds delayUntil(std::chrono::steady_clock::time_point at,
                                     std::chrono::steady_clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(at - now), std::chrono::milliseconds(0));
}

}  // namespace

Outbox::Outbox(std::shared_ptr<IOutboxStore> store_, std::shared_ptr<IBackendQueue> worker_)
    : store(std::move(store_)), worker(std::move(worker_)) {
    // Both are used without checks from here on.
    utils::check_ptr(store);
    utils::check_ptr(worker);
}

Outbox::~Outbox() = default;

// A later call for the same kind replaces both.
void Outbox::setSender(const std::string& kind, Sender sender, Check check) {
    senders[kind] = std::move(sender);
    checks[kind] = std::move(check);
}

bool Outbox::sendable(const std::string& kind, const nlohmann::json& payload) const {
    const auto check = checks.find(kind);
    // A payload that did not read is never sendable; a kind with no check, or an empty one, takes
    // any readable payload, and a check that throws refuses it.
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
    policy.setWaits(first, longest);
}

void Outbox::setSpacing(std::chrono::milliseconds spacing) {
    policy.setSpacing(spacing);
}

void Outbox::setRandom(Random random) {
    policy.setRandom(std::move(random));
}

void Outbox::setWallClock(EngineClock clock) {
    // An empty clock is ignored, keeping the one set before.
    if (clock) wallClock = std::move(clock);
}

bool Outbox::add(const std::string& kind, std::uint32_t userId, const nlohmann::json& payload) {
    // Replacing bad bytes keeps the post; they can only come from the backend's own texts.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The outcomes ride in this transaction; should it be undone, they are written again later.
    if (!writeOutcomes()) {
        // The settle failed, so the outcomes go back to noted and a later write tries them; on
        // success they stay in writing until deliver learns the transaction committed.
        for (const auto& [id, delivered] : writing) noted[id] = delivered;
        writing.clear();
    }
    // True when the store gave the new post a nonzero id.
    return store->addOutboxPost(kind, userId, text, newIdempotencyKey()) != 0;
}

bool Outbox::writeOutcomes() {
    // Merges into what an earlier write left unconfirmed; a later outcome for the same id wins.
    for (const auto& [id, delivered] : noted) writing[id] = delivered;
    noted.clear();
    if (writing.empty()) return true;
    std::vector<std::int64_t> delivered;
    std::vector<std::int64_t> refused;
    // Example: writing {5: true, 7: false} settles 5 as delivered and 7 as refused in one store
    // call.
    for (const auto& [id, taken] : writing) (taken ? delivered : refused).push_back(id);
    return store->settleOutboxPosts(delivered, refused);
}

void Outbox::flush() {
    // Its own transaction: what it wrote has committed when it answers true.
    if (writeOutcomes()) {
        writing.clear();
    } else {
        // writing is kept, so the next add or flush writes these outcomes again.
        LOG_ERROR << "Failed to note the outcomes of backend posts; they are sent again, with their keys";
    }
}

void Outbox::recover() {
    const std::int64_t interrupted = store->markInterruptedOutboxPosts();
    if (interrupted > 0) {
        LOG_WARNING << interrupted << " backend posts were on their way, without a key, when an earlier "
                    << "program ended; they are not sent again, and leave the store";
    }
}

void Outbox::open() {
    // Nothing is sent before open.
    opened = true;
    schedule();
}

void Outbox::close() {
    // Set first, so no further turn starts; the outcomes in memory are written at once.
    closed = true;
    flush();
}

void Outbox::deliver() {
    // Called after the transaction of add committed: the outcomes it wrote are stored.
    writing.clear();
    stale = true;
    schedule();
}

void Outbox::schedule() {
    // At most one deferred turn, and none while a post is in flight, since finish calls next
    // itself.
    if (!opened || closed || scheduled || inFlight) return;
    scheduled = true;
    // The flag is cleared inside the callback before next runs, so next may schedule the following
    // turn.
    worker->defer([weak = std::weak_ptr<Outbox*>(self)] {
        const auto live = weak.lock();
        if (!live) return;
        (*live)->scheduled = false;
        (*live)->next();
    });
}

void Outbox::wakeAt(Instant at) {
    // Only the earliest wake-up is kept. Example: with a timer pending for 10 s, wakeAt(5 s)
    // starts timer n+1 and the 10 s one finds its number stale when it fires, while wakeAt(12 s)
    // does nothing.
    if (closed || (wakeTimer != 0 && wakeInstant <= at)) return;
    wakeInstant = at;
    wakeTimer = ++timers;
    worker->deferAfter(delayUntil(at, worker->now()),
                       [weak = std::weak_ptr<Outbox*>(self), timer = wakeTimer] {
                           const auto live = weak.lock();
                           // A sooner wake-up took its place.
                           if (!live || (*live)->wakeTimer != timer) return;
                           (*live)->wakeTimer = 0;
                           (*live)->schedule();
                       });
}

void Outbox::refresh() {
    if (!stale) return;
    // known is the highest id read so far, so normally only newer posts come back; after a rebuild
    // the store is read from id 0.
    const auto pending = store->pendingOutboxPosts(rebuild ? 0 : known);
    // Read again with the next delivery.
    if (!pending) return;
    stale = false;
    rebuild = false;
    for (const auto& [id, kind] : *pending) {
        known = std::max(known, id);
        // A post whose outcome is noted or being written may still be pending in the store but
        // must not be chosen again.
        if (!noted.contains(id) && !writing.contains(id)) posts.add(id, kind);
    }
    // Keyless posts go back into the schedule each time the store is read, so they get another
    // try.
    for (const auto& [id, kind] : keyless) posts.add(id, kind);
    keyless.clear();
}

// Forgets the post everywhere: schedule, retry state, and the failure log with its long-wait
// entry.
void Outbox::drop(std::int64_t id) {
    posts.remove(id);
    policy.forget(id);
    if (const auto log = failed.find(id); log != failed.end()) {
        untold.erase({log->second.since, id});
        failed.erase(log);
    }
}

void Outbox::next() {
    if (!opened || closed || inFlight) return;
    // One instant for the whole turn, so the choices and the long-wait check agree.
    const Instant now = worker->now();
    refresh();
    tellLongWaits(now);
    const auto opensAt = [this](const std::string& route) { return policy.opensAt(route); };
    // Skipped posts (unread, keyless, refused) count toward kChoicesATurn too; the turn ends early
    // at the first post sent.
    for (int looked = 0; looked < kChoicesATurn; ++looked) {
        const auto choice = posts.next(now, opensAt);
        if (!choice) {
            // What waited for the routes that are back has gone out.
            for (const std::string& route : posts.drained(now)) policy.drained(route);
            // Nothing is ready now: a wake-up is set for the schedule's earliest instant, if it
            // has one.
            if (const auto at = posts.wake(now, opensAt)) wakeAt(*at);
            return;
        }
        // Read afresh from the store, so the payload and key sent are the stored ones.
        const auto post = store->pendingOutboxPost(choice->id, newIdempotencyKey);
        if (!post) {
            // Gone from the store, or not read: the next delivery reads the store whole again.
            drop(choice->id);
            rebuild = true;
            continue;
        }
        // Never sent without a key; the next delivery tries to give it one again.
        if (post->IdempotencyKey.empty()) {
            posts.remove(post->ID);
            keyless.emplace(post->ID, post->Kind);
            continue;
        }
        const auto sender = senders.find(post->Kind);
        nlohmann::json payload = readPayload(*post);
        // A kind with no sender, or a payload that does not read or fails its check, is settled as
        // refused and never tried again.
        if (sender == senders.end() || !sender->second || !sendable(post->Kind, payload)) {
            LOG_ERROR << "Refused a backend post that cannot be sent: " << post->Kind;
            noted[post->ID] = false;
            drop(post->ID);
            continue;
        }
        // The policy records the attempt before sending, for its per-kind pacing.
        policy.attempting(post->Kind, now);
        send(*post, sender->second, std::move(payload));
        // Returns with the post in flight; finish goes on with the next turn.
        return;
    }
    // More to look at: the next turn goes on.
    schedule();
}

void Outbox::send(const data::OutboxPost& post, const Sender& sender, nlohmann::json payload) {
    // Set before submit so no other turn starts a send meanwhile.
    inFlight = true;
    const bool queued =
        worker->submit([send = sender, payload = std::move(payload), post,
                        weak = std::weak_ptr<Outbox*>(self)]() -> IBackendQueue::Continuation {
            PostAttempt attempt;
            try {
                // Runs on the worker with the payload read beforehand.
                attempt = send(payload, post.IdempotencyKey);
            } catch (const std::exception& e) {
                // No request could be made: nothing left, so it waits as for no connection.
                attempt.response.status = 0;
                // The exception text goes into the response body, so a report carries it.
                attempt.response.body = e.what();
                attempt.message = "Failed to send";
            }
            // The continuation carries the attempt back, and finish runs only if the outbox's
            // handle still lives.
            return [weak, post, attempt = std::move(attempt)] {
                if (const auto live = weak.lock()) (*live)->finish(post, attempt);
            };
        });
    // A refused job leaves nothing in flight, so the flag is cleared for later turns.
    if (!queued) inFlight = false;
}

void Outbox::report(const PostAttempt& attempt) {
    // With no report set, failures are only logged; a throwing report is logged and swallowed.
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

void Outbox::noteFailure(const data::OutboxPost& post, const PostAttempt& attempt, Instant now) {
    // try_emplace tells a post's first failure from later ones: only the first sets since, amount
    // and the long-wait entry, while route and outcome follow the latest attempt.
    const auto [found, first] = failed.try_emplace(post.ID);
    PostLog& log = found->second;
    if (first) {
        log.since = now;
        log.amount = amountOf(post);
        untold.emplace(now, post.ID);
    }
    log.route = routeOf(post, attempt);
    log.outcome = outcomeOf(attempt);
}

void Outbox::tellLongWaits(Instant now) {
    // Entries are keyed by the time of first failure and taken from the front, stopping at the
    // first one not yet waiting kLongWait; each is erased when told, so a post is told once.
    while (!untold.empty() && now - untold.begin()->first >= kLongWait) {
        PostLog& log = failed.at(untold.begin()->second);
        untold.erase(untold.begin());
        log.toldLong = true;
        LOG_WARNING << "A backend post has waited more than an hour: " << log.route << " " << log.outcome
                    << ", amount " << log.amount;
    }
}

void Outbox::finish(const data::OutboxPost& post, const PostAttempt& attempt) {
    inFlight = false;
    const Instant now = worker->now();
    // The policy classes the attempt; the second argument marks posts of kind kEntries.
    const auto follows = OutboxRetryPolicy::nextOf(attempt, post.Kind == kEntries);
    const auto log = failed.find(post.ID);
    const bool failedBefore = log != failed.end();
    // One report for a post's failures in a run, at the first.
    if (follows != OutboxRetryPolicy::Next::Taken && !failedBefore) report(attempt);
    // The policy hears every answer; until matters only for Waits, where it delays the post.
    const Instant until = policy.answered(post.Kind, post.ID, follows, attempt, now, wallClock());
    switch (follows) {
        case OutboxRetryPolicy::Next::Taken:
            noted[post.ID] = true;
            // The taken-after-waiting note is logged only for a post that was told as waiting
            // long.
            if (failedBefore && log->second.toldLong) {
                const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - log->second.since);
                LOG_WARNING << "A backend post was taken after waiting " << minutes.count()
                            << " minutes: " << routeOf(post, attempt) << ", amount " << amountOf(post);
            }
            drop(post.ID);
            break;
        case OutboxRetryPolicy::Next::Refused:
            noted[post.ID] = false;
            drop(post.ID);
            warnRefused(post, attempt);
            break;
        case OutboxRetryPolicy::Next::Waits:
            // Only the first no-answer is warned; later ones are only noted.
            if (!failedBefore && attempt.outcome() == PostAttempt::Outcome::Unknown) {
                LOG_WARNING << "No answer to a backend post (" << post.Kind
                            << "); it is sent again with its key";
            }
            noteFailure(post, attempt, now);
            posts.delay(post.ID, until);
            break;
    }
    // After close, or once kMaxNotedOutcomes have gathered, outcomes are written at once rather
    // than with the next add.
    if (closed || noted.size() >= kMaxNotedOutcomes) flush();
    // With nothing in flight, the next turn can send again at once.
    next();
}

}  // namespace app
