#pragma once

#include "app/core/BackendQueue.h"
#include "app/core/IOutboxStore.h"
#include "app/core/PostAttempt.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace common {
class RequestException;
}

namespace app {

// Backend posts that must reach the backend: the entries of a tick and the postback of an award.
// Each is stored in the transaction of what it delivers, with a key made then and sent with every
// attempt, so that a backend which honours the key applies the post once however often it
// arrives. The outbox's own worker sends them one at a time and brings each outcome back to the
// main thread:
// - taken (200): removed;
// - answered that it does not take it (any other status, save those below): kept as refused, and
//   a warning logged;
// - without a definite answer (a time-out, a dropped connection, the backend's own trouble or too
//   many requests, a request with the same key still running; for entries also a refused API
//   key): the post goes on a wait of its own, which grows while it gets no answer, and is sent
//   again after it or with the next delivery; the posts behind it go on meanwhile;
// - not sent at all (no connection): nothing more is tried until the next delivery, or a wait
//   that grows while nothing can be sent.
// Nothing is written between the post's own transaction and its outcome, and outcomes are written
// with the next stored post's transaction (or at close): a tick costs one commit. A post whose
// outcome was not written yet is sent again at the next start, with its key.
// Main thread only, except the senders.
class Outbox {
  public:
    static constexpr const char* kEntries = "entries";
    static constexpr const char* kPostback = "postback";

    // Runs on the outbox's worker; thread-safe. The key goes in the request's Idempotency-Key header.
    using Sender =
        std::function<PostAttempt(const nlohmann::json& payload, const std::string& idempotencyKey)>;
    // A failed attempt ("External" event).
    using Report = std::function<void(const common::RequestException& failure)>;
    // Main thread: whether a stored payload can be sent as it stands. One that cannot (a value
    // missing or beyond its range) is refused without an attempt; the check logs why.
    using Check = std::function<bool(const nlohmann::json& payload)>;

    Outbox(std::shared_ptr<IOutboxStore> store, std::shared_ptr<IBackendQueue> worker);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void setSender(const std::string& kind, Sender sender, Check check = {});
    void setReport(Report report);

    // Stores a pending post with a new key, and the outcomes noted since the last one; inside the
    // transaction of what it delivers. False when not stored.
    bool add(const std::string& kind, std::uint32_t userId, const nlohmann::json& payload);
    // Sends the pending posts; called once the transaction of add has committed. A post that got
    // no definite answer waits for the next call or the end of its own wait, whichever comes first.
    void deliver();
    // Posts that an earlier program, which sent no key, left on their way become unknown; once,
    // before the first delivery.
    void recover();
    // The first wait before a post without a definite answer is sent again, doubled at each of its
    // own such answers up to longest. The wait while nothing can be sent grows the same way and is
    // back to first once a post is taken.
    void setRetryWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // Until open, deliver only notes that there is work (start-up sends once the configuration is
    // known).
    void open();
    // No attempt starts after this (shutdown); the one on its way still answers. The outcomes
    // noted so far are written now, and later ones as they come.
    void close();
    // Writes the outcomes noted so far in a transaction of its own (close does it too).
    void flush();
    // An attempt is on its way.
    bool busy() const { return inFlight; }

  private:
    // A post without a definite answer: how long its next wait is, and whether it waits now (for
    // the timer of that number).
    struct PostWait {
        std::chrono::milliseconds next;
        std::uint64_t timer = 0;
        bool waiting = false;
    };

    void schedule();
    void next();
    void finish(const data::OutboxPost& post, const PostAttempt& attempt);
    void report(const PostAttempt& attempt);
    bool sendable(const std::string& kind, const nlohmann::json& payload) const;
    void warnRefused(const data::OutboxPost& post, const PostAttempt& attempt);
    void retryLater();
    void waitFor(std::int64_t postId);
    void waitOver(std::int64_t postId, std::uint64_t timer);
    // Writes the outcomes noted; true when the store took them.
    bool writeOutcomes();

    std::shared_ptr<IOutboxStore> store;
    std::shared_ptr<IBackendQueue> worker;
    std::map<std::string, Sender> senders;
    std::map<std::string, Check> checks;
    Report reportFailure;
    // Continuations hold it weakly: none runs after the outbox is gone.
    std::shared_ptr<Outbox*> self = std::make_shared<Outbox*>(this);
    bool opened = false;
    bool closed = false;
    bool scheduled = false;
    bool inFlight = false;
    // A delivery was asked for since the round began: every post goes again, from the first.
    bool wanted = false;
    // A wait ended since the round began: the next round starts from the first post.
    bool restart = false;
    // The last post attempted in this round.
    std::int64_t cursor = 0;
    // Nothing could be sent: the round ended, the next one waits.
    bool unreachable = false;
    std::map<std::int64_t, PostWait> waits;
    std::uint64_t timers = 0;
    // Outcomes by post id (true: delivered, false: refused): noted, and written in a transaction
    // that has not been seen to commit yet. Neither is sent again meanwhile.
    std::map<std::int64_t, bool> noted;
    std::map<std::int64_t, bool> writing;
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{300000};
    std::chrono::milliseconds nextWait{1000};
    bool retryScheduled = false;
};

}  // namespace app
