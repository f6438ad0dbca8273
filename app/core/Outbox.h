#pragma once

#include "app/core/BackendQueue.h"
#include "app/core/EngineClock.h"
#include "app/core/IOutboxStore.h"
#include "app/core/OutboxRetryPolicy.h"
#include "app/core/OutboxSchedule.h"
#include "app/core/PostAttempt.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace common {
class RequestException;
}

namespace app {

// Backend posts that must reach the backend: the entries of a tick and the postback of an award.
// Each is stored in the transaction of what it delivers, with a key made then and sent with every
// attempt, so that a backend which honours the key applies the post once however often it
// arrives. The outbox's own worker sends them one at a time and brings each outcome back to the main
// thread:
// - taken (200): removed;
// - answered that it does not take it (any other status, save those below): a warning logged, and
//   removed, since nothing is left to wait for;
// - its key busy (409, a request with the same key still running), the route in trouble (no
//   answer, no connection, the backend's own trouble or too many requests; for entries also a
//   refused API key): the post waits on its own, and its route (its kind) too; OutboxRetryPolicy
//   says how long, and how a route's attempts are paced, 409s included.
// Which post goes next is the oldest one due on a route that takes an attempt: OutboxSchedule keeps
// them in memory, so the choice costs the same however many wait. A post's first failure in a
// run is reported, its later ones not; one that has waited an hour since then is logged once, and
// once more when it is taken.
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
    // A number drawn evenly from [0, 1).
    using Random = std::function<double()>;

    Outbox(std::shared_ptr<IOutboxStore> store, std::shared_ptr<IBackendQueue> worker);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void setSender(const std::string& kind, Sender sender, Check check = {});
    void setReport(Report report);

    // Stores a pending post with a new key, and the outcomes noted since the last one; inside the
    // transaction of what it delivers. False when not stored.
    bool add(const std::string& kind, std::uint32_t userId, const nlohmann::json& payload);
    // Sends the pending posts that wait for nothing; called once the transaction of add has
    // committed.
    void deliver();
    // Posts that an earlier program, which sent no key, left on their way are settled, never sent
    // again, and leave the store with those whose outcome an earlier program kept; once, before the
    // first delivery.
    void recover();
    // The first wait of a post or a route without a definite answer, doubled at each further one up
    // to longest; a route's is back to first once a post is taken or refused.
    void setRetryWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // The least time from one attempt to the next on a route back from trouble, so that what waited
    // goes out a few at a time.
    void setSpacing(std::chrono::milliseconds spacing);
    // The random part of the waits (tests fix it).
    void setRandom(Random random);
    // The wall clock that a Retry-After date is read against (tests fix it).
    void setWallClock(EngineClock clock);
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

    // Retry-After is honoured up to this; a longer one is taken as this.
    static constexpr std::chrono::seconds kLongestRetryAfter = OutboxRetryPolicy::kLongestRetryAfter;
    // A post waiting this long since its first failure is logged.
    static constexpr std::chrono::hours kLongWait{1};

  private:
    using Instant = std::chrono::steady_clock::time_point;

    // A post without a definite answer in this run, as the log tells it.
    struct PostLog {
        Instant since;
        // Its last attempt: route and outcome; and its amount.
        std::string route;
        std::string outcome;
        std::string amount;
        bool toldLong = false;
    };

    void schedule();
    void next();
    // Adds to the schedule what the store holds beyond what it knows.
    void refresh();
    void send(const data::OutboxPost& post, const Sender& sender, nlohmann::json payload);
    void finish(const data::OutboxPost& post, const PostAttempt& attempt);
    void report(const PostAttempt& attempt);
    bool sendable(const std::string& kind, const nlohmann::json& payload) const;
    void warnRefused(const data::OutboxPost& post, const PostAttempt& attempt);
    void noteFailure(const data::OutboxPost& post, const PostAttempt& attempt, Instant now);
    // The posts that have waited an hour by now are logged.
    void tellLongWaits(Instant now);
    // The post leaves the schedule and its waits.
    void drop(std::int64_t id);
    // A round at that instant, unless one comes sooner.
    void wakeAt(Instant at);
    // Writes the outcomes noted; true when the store took them.
    bool writeOutcomes();

    std::shared_ptr<IOutboxStore> store;
    std::shared_ptr<IBackendQueue> worker;
    std::map<std::string, Sender> senders;
    std::map<std::string, Check> checks;
    Report reportFailure;
    OutboxRetryPolicy policy;
    OutboxSchedule posts;
    EngineClock wallClock = systemEngineClock();
    // Continuations hold it weakly: none runs after the outbox is gone.
    std::shared_ptr<Outbox*> self = std::make_shared<Outbox*>(this);
    bool opened = false;
    bool closed = false;
    bool scheduled = false;
    bool inFlight = false;
    // The store may hold posts the schedule does not know: beyond known, or (rebuild) any.
    bool stale = true;
    bool rebuild = false;
    std::int64_t known = 0;
    // Posts whose key the store refused: back in the schedule with the next delivery.
    std::map<std::int64_t, std::string> keyless;
    std::map<std::int64_t, PostLog> failed;
    // The failed posts not logged as waiting long yet, by the instant of their first failure.
    std::set<std::pair<Instant, std::int64_t>> untold;
    // The wake-up of the waits: its number and instant (number 0: none armed).
    std::uint64_t wakeTimer = 0;
    Instant wakeInstant;
    std::uint64_t timers = 0;
    // Outcomes by post id (true: delivered, false: refused): noted, and written in a transaction
    // that has not been seen to commit yet. Neither is sent again meanwhile.
    std::map<std::int64_t, bool> noted;
    std::map<std::int64_t, bool> writing;
};

}  // namespace app
