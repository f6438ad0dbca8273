#include "app/core/Outbox.h"

#include "common/RequestException.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <utility>

namespace app {
namespace {

using State = data::OutboxPost::State;

// Entries the backend may take later: its own trouble, too many requests, or a key it refused.
bool entriesMayBeTakenLater(std::int32_t status) {
    return status >= 500 || status == 408 || status == 429 || status == 401 || status == 403;
}

}  // namespace

Outbox::Outbox(std::shared_ptr<IOutboxStore> store_, std::shared_ptr<IBackendQueue> worker_)
    : store(std::move(store_)), worker(std::move(worker_)) {
    utils::check_ptr(store);
    utils::check_ptr(worker);
}

Outbox::~Outbox() = default;

void Outbox::setSender(const std::string& kind, Sender sender) {
    senders[kind] = std::move(sender);
}

void Outbox::setReport(Report report) {
    reportFailure = std::move(report);
}

bool Outbox::add(const std::string& kind, std::uint32_t userId, const nlohmann::json& payload) {
    // Replacing bad bytes keeps the post; they can only come from the backend's own texts.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return store->addOutboxPost(kind, userId, text) != 0;
}

void Outbox::recover() {
    const std::int64_t interrupted = store->markInterruptedOutboxPosts();
    if (interrupted > 0) {
        LOG_WARNING << interrupted << " backend posts were on their way when the program ended; "
                    << "they are not sent again";
    }
}

void Outbox::open() {
    opened = true;
    schedule();
}

void Outbox::close() {
    closed = true;
}

void Outbox::deliver() {
    wanted = true;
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

void Outbox::next() {
    if (!opened || closed || inFlight) return;
    if (wanted) {
        wanted = false;
        cursor = 0;
        waiting.clear();
        allWaiting = false;
    }
    while (!allWaiting && waiting.size() < 2) {
        // With one kind waiting for the next delivery, only the other one goes on.
        const std::string only = waiting.empty()           ? std::string()
                                 : waiting.count(kEntries) ? kPostback
                                                           : kEntries;
        const auto post = store->nextPendingOutboxPost(cursor, only);
        if (!post) return;
        cursor = post->ID;
        const auto sender = senders.find(post->Kind);
        nlohmann::json payload = nlohmann::json::parse(post->Payload, nullptr, false);
        if (sender == senders.end() || !sender->second || payload.is_discarded()) {
            LOG_ERROR << "Refused a backend post that cannot be sent: " << post->Kind;
            store->setOutboxPostState(post->ID, State::Refused);
            continue;
        }
        // Marked before it leaves: after a crash from here on it counts as possibly sent.
        if (!store->setOutboxPostState(post->ID, State::Sending)) {
            LOG_ERROR << "Failed to mark a backend post as on its way; it waits for the next delivery";
            return;
        }
        inFlight = true;
        const bool queued =
            worker->submit([send = sender->second, payload = std::move(payload), post = *post,
                            weak = std::weak_ptr<Outbox*>(self)]() -> IBackendQueue::Continuation {
                PostAttempt attempt;
                try {
                    attempt = send(payload);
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
        if (!queued) {
            inFlight = false;
            store->setOutboxPostState(post->ID, State::Pending);
        }
        return;
    }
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

void Outbox::finish(const data::OutboxPost& post, const PostAttempt& attempt) {
    inFlight = false;
    switch (attempt.outcome()) {
        case PostAttempt::Outcome::Taken:
            // Should the store refuse even this, the post stays on its way and is never sent again.
            if (!store->removeOutboxPost(post.ID)) {
                LOG_ERROR << "Failed to note a delivered backend post";
            }
            break;
        case PostAttempt::Outcome::Answered:
            report(attempt);
            if (post.Kind == kEntries && entriesMayBeTakenLater(attempt.response.status)) {
                store->setOutboxPostState(post.ID, State::Pending);
                waiting.insert(post.Kind);
            } else {
                store->setOutboxPostState(post.ID, State::Refused);
            }
            break;
        case PostAttempt::Outcome::NotSent:
            report(attempt);
            store->setOutboxPostState(post.ID, State::Pending);
            allWaiting = true;
            break;
        case PostAttempt::Outcome::Unknown:
            report(attempt);
            LOG_WARNING << "No answer to a backend post (" << post.Kind
                        << ") that was sent; it is not sent again";
            store->setOutboxPostState(post.ID, State::Unknown);
            break;
    }
    next();
}

}  // namespace app
