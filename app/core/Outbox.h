#pragma once

#include "app/core/BackendQueue.h"
#include "app/core/EngineClock.h"
#include "app/core/IOutboxStore.h"
#include "app/core/PostAttempt.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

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
// - answered that it does not take it (any other status, save those below): kept as refused, and
//   a warning logged;
// - its key busy (409, a request with the same key still running): the post goes on a wait of its
//   own, which grows while it gets no answer; the posts behind it go on meanwhile;
// - the route in trouble (no answer, no connection, the backend's own trouble or too many
//   requests; for entries also a refused API key): the post waits on its own, and its route (its
//   kind) too: nothing of that kind is sent before the route's wait ends, however many posts wait,
//   and then one goes first to see whether the route is back; once it is, what waited goes out one
//   a spacing apart. A Retry-After of a 429 or 503 sets the route's wait.
// Waits double up to the longest and carry a random part on top, so that programs that failed
// together do not come back together; a delivery ends none of them. A post's first failure in a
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
    // Posts that an earlier program, which sent no key, left on their way become unknown; once,
    // before the first delivery.
    void recover();
    // The first wait of a post or a route without a definite answer, doubled at each further one up
    // to longest; a route's is back to first once the route answers.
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
    static constexpr std::chrono::seconds kLongestRetryAfter{3600};
    // A post waiting this long since its first failure is logged.
    static constexpr std::chrono::hours kLongWait{1};

  private:
    using Instant = std::chrono::steady_clock::time_point;

    // How an attempt's outcome goes on.
    enum class Next { Taken, Refused, PostWaits, RouteWaits };

    // A post without a definite answer in this run.
    struct PostWait {
        std::chrono::milliseconds next{0};
        Instant until;
        Instant since;
        // Its last attempt, as the log names it: route and outcome.
        std::string route;
        std::string outcome;
        bool toldLong = false;
    };
    // A route in trouble, or back from it with posts still to go: nothing of its kind is sent
    // before until, nor before a spacing after its last attempt.
    struct RouteWait {
        std::chrono::milliseconds next{0};
        Instant until;
        Instant paced;
        bool back = false;
    };

    static Next nextOf(const std::string& kind, const PostAttempt& attempt);
    void schedule();
    void next();
    void send(const data::OutboxPost& post, const Sender& sender, nlohmann::json payload);
    void finish(const data::OutboxPost& post, const PostAttempt& attempt);
    void report(const PostAttempt& attempt);
    bool sendable(const std::string& kind, const nlohmann::json& payload) const;
    void warnRefused(const data::OutboxPost& post, const PostAttempt& attempt);
    void tellIfLong(const data::OutboxPost& post, PostWait& wait, Instant now);
    void waitPost(const data::OutboxPost& post, const PostAttempt& attempt, Instant now);
    void waitRoute(const std::string& kind, const PostAttempt& attempt, Instant now);
    // The route answered: it is back, its posts go at its pace.
    void routeBack(const std::string& kind, Instant now);
    std::chrono::milliseconds withJitter(std::chrono::milliseconds wait);
    // A new round from the first post at that instant, unless one comes sooner.
    void wakeAt(Instant at);
    // The round goes on from where it is at that instant.
    void resumeAt(Instant at);
    // Writes the outcomes noted; true when the store took them.
    bool writeOutcomes();

    std::shared_ptr<IOutboxStore> store;
    std::shared_ptr<IBackendQueue> worker;
    std::map<std::string, Sender> senders;
    std::map<std::string, Check> checks;
    Report reportFailure;
    Random random;
    EngineClock wallClock = systemEngineClock();
    // Continuations hold it weakly: none runs after the outbox is gone.
    std::shared_ptr<Outbox*> self = std::make_shared<Outbox*>(this);
    bool opened = false;
    bool closed = false;
    bool scheduled = false;
    bool inFlight = false;
    // The next round starts from the first post.
    bool restart = false;
    // The last post attempted in this round.
    std::int64_t cursor = 0;
    std::map<std::int64_t, PostWait> waits;
    std::map<std::string, RouteWait> routes;
    // The wake-up of the waits: its number and instant (number 0: none armed).
    std::uint64_t wakeTimer = 0;
    Instant wakeInstant;
    std::uint64_t timers = 0;
    bool resuming = false;
    // Outcomes by post id (true: delivered, false: refused): noted, and written in a transaction
    // that has not been seen to commit yet. Neither is sent again meanwhile.
    std::map<std::int64_t, bool> noted;
    std::map<std::int64_t, bool> writing;
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{300000};
    std::chrono::milliseconds spacing{250};
};

}  // namespace app
