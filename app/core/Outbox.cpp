#include "app/core/Outbox.h"

#include "common/RequestException.h"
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

// A backend that honours the key may take the post later: its own trouble, too many requests, a
// request with the same key still running; for entries also a key it refused.
bool mayBeTakenLater(const std::string& kind, std::int32_t status) {
    if (status >= 500 || status == 408 || status == 409 || status == 429) return true;
    return kind == Outbox::kEntries && (status == 401 || status == 403);
}

std::string newIdempotencyKey() {
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

}  // namespace

Outbox::Outbox(std::shared_ptr<IOutboxStore> store_, std::shared_ptr<IBackendQueue> worker_)
    : store(std::move(store_)), worker(std::move(worker_)) {
    utils::check_ptr(store);
    utils::check_ptr(worker);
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
    nextWait = first;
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
    wanted = true;
    restart = true;
    schedule();
}

void Outbox::schedule() {
    if (!opened || closed || scheduled || inFlight) return;
    scheduled = true;
    worker->defer([weak = std::weak_ptr<Outbox*>(self)] {
        const auto live = weak.lock();
        if (!live) return;
        (*live)->scheduled = false;
        (*live)->next();
    });
}

void Outbox::retryLater() {
    if (retryScheduled || closed) return;
    retryScheduled = true;
    const auto wait = nextWait;
    nextWait = std::min(nextWait * 2, longestWait);
    worker->deferAfter(wait, [weak = std::weak_ptr<Outbox*>(self)] {
        const auto live = weak.lock();
        if (!live) return;
        (*live)->retryScheduled = false;
        (*live)->unreachable = false;
        (*live)->restart = true;
        (*live)->schedule();
    });
}

void Outbox::waitFor(std::int64_t postId) {
    auto& wait = waits.try_emplace(postId, PostWait{firstWait}).first->second;
    wait.waiting = true;
    wait.timer = ++timers;
    const auto length = wait.next;
    wait.next = std::min(wait.next * 2, longestWait);
    if (closed) return;
    worker->deferAfter(length, [weak = std::weak_ptr<Outbox*>(self), postId, timer = wait.timer] {
        if (const auto live = weak.lock()) (*live)->waitOver(postId, timer);
    });
}

void Outbox::waitOver(std::int64_t postId, std::uint64_t timer) {
    const auto found = waits.find(postId);
    // A later answer started another wait, or the post is settled.
    if (found == waits.end() || found->second.timer != timer || !found->second.waiting) return;
    found->second.waiting = false;
    restart = true;
    schedule();
}

void Outbox::next() {
    if (!opened || closed || inFlight) return;
    if (restart) {
        restart = false;
        cursor = 0;
        if (wanted) {
            unreachable = false;
            for (auto& [id, wait] : waits) wait.waiting = false;
        }
        wanted = false;
    }
    while (!unreachable) {
        const auto post = store->nextPendingOutboxPost(cursor, std::string(), newIdempotencyKey);
        if (!post) break;
        cursor = post->ID;
        if (noted.count(post->ID) || writing.count(post->ID)) continue;
        // Each post waits on its own: one the backend keeps busy holds no other.
        const auto wait = waits.find(post->ID);
        if (wait != waits.end() && wait->second.waiting) continue;
        // Never sent without a key; the next round tries to give it one again.
        if (post->IdempotencyKey.empty()) continue;
        const auto sender = senders.find(post->Kind);
        nlohmann::json payload = platform::json::parseOrDiscarded(post->Payload);
        if (sender == senders.end() || !sender->second || !sendable(post->Kind, payload)) {
            LOG_ERROR << "Refused a backend post that cannot be sent: " << post->Kind;
            noted[post->ID] = false;
            continue;
        }
        inFlight = true;
        const bool queued =
            worker->submit([send = sender->second, payload = std::move(payload), post = *post,
                            weak = std::weak_ptr<Outbox*>(self)]() -> IBackendQueue::Continuation {
                PostAttempt attempt;
                try {
                    attempt = send(payload, post.IdempotencyKey);
                } catch (const std::exception& e) {
                    // No request could be made: nothing left, so it waits for the next delivery.
                    attempt.response.status = 0;
                    attempt.response.body = e.what();
                    attempt.message = "Failed to send";
                }
                return [weak, post, attempt = std::move(attempt)] {
                    if (const auto live = weak.lock()) (*live)->finish(post, attempt);
                };
            });
        if (!queued) inFlight = false;
        return;
    }
    // Nothing could be sent: the next round after a wait, unless a delivery comes first.
    if (unreachable) retryLater();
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
    std::string route = post.Kind;
    try {
        if (!attempt.url.empty()) route = Poco::URI(attempt.url).getPath();
    } catch (const std::exception&) {
        // The kind names it well enough.
    }
    const nlohmann::json payload = platform::json::parseOrDiscarded(post.Payload);
    const nlohmann::json amount =
        payload.is_object() && payload.contains("points") ? payload["points"] : nlohmann::json();
    LOG_WARNING << "The backend refused a post for good: " << route << " answered " << attempt.response.status
                << ", amount " << (amount.is_number() ? amount.dump() : std::string("unknown"));
}

void Outbox::finish(const data::OutboxPost& post, const PostAttempt& attempt) {
    inFlight = false;
    switch (attempt.outcome()) {
        case PostAttempt::Outcome::Taken:
            noted[post.ID] = true;
            waits.erase(post.ID);
            nextWait = firstWait;
            break;
        case PostAttempt::Outcome::Answered:
            report(attempt);
            if (mayBeTakenLater(post.Kind, attempt.response.status)) {
                waitFor(post.ID);
            } else {
                noted[post.ID] = false;
                waits.erase(post.ID);
                warnRefused(post, attempt);
            }
            break;
        case PostAttempt::Outcome::NotSent:
            report(attempt);
            unreachable = true;
            break;
        case PostAttempt::Outcome::Unknown:
            report(attempt);
            LOG_WARNING << "No answer to a backend post (" << post.Kind << "); it is sent again with its key";
            waitFor(post.ID);
            break;
    }
    if (closed || noted.size() >= kMaxNotedOutcomes) flush();
    next();
}

}  // namespace app
