#pragma once

#include "app/core/BackendQueue.h"
#include "app/core/EngineClock.h"
#include "app/core/ISweepstakeDataStore.h"
#include "app/core/RewardsTelemetry.h"
#include "app/core/SweepstakesApi.h"
#include "app/core/data/EntriesRate.h"
#include "app/core/data/Sweepstake.h"
#include "app/core/data/UserData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace common {
class RequestException;
}

namespace app {

class AppTelemetry;
class Outbox;

// A backend that still lists an ended sweepstake first is asked again after a wait that doubles
// from the first (below) up to the interval: a next drawing named moments after the end is shown
// moments later, and a backend that goes on listing the ended one is asked once in five minutes.
inline constexpr std::int64_t kFirstEndedSyncWaitSeconds = 1;
inline constexpr std::int64_t kEndedSyncIntervalSeconds = 300;
// Ticks whose entries wait for the user to join the sweepstake, kept apart in the store (an hour of
// the built-in period); later ones are added to the last of them.
inline constexpr std::size_t kMaxHeldTicks = 6;
// The page asks for the next drawing up to a second before the end; its question is taken as one
// for the end from this long before it.
inline constexpr std::int64_t kDrawingLeadMilliseconds = 2000;

// The running sweepstake: sync with the backend, joining, entries for active time (stored with
// their post, which the outbox sends) and the winner check of the previous sweepstake. The
// requests run on the requests queue; their answers come back on the main thread. Main thread
// only; never raises.
class SweepstakesEngine {
  public:
    // What the entries of a tick came to.
    enum class Entries {
        Stored,  // stored with their post
        None,    // nothing earned, or nothing to earn in
        Held,    // earned while the user joins the sweepstake: stored apart until the join (see held)
        Failed,  // the store refused them
    };

    // telemetry may be null. Asks for the current sweepstake once.
    SweepstakesEngine(data::EntriesRate rate, std::unique_ptr<SweepstakesApi> api,
                      std::shared_ptr<ISweepstakeDataStore> store, std::shared_ptr<AppTelemetry> telemetry,
                      std::shared_ptr<IBackendQueue> requests, std::shared_ptr<Outbox> outbox);
    SweepstakesEngine(data::EntriesRate rate, std::unique_ptr<SweepstakesApi> api,
                      std::shared_ptr<ISweepstakeDataStore> store,
                      std::shared_ptr<IRewardsTelemetry> telemetry, std::shared_ptr<IBackendQueue> requests,
                      std::shared_ptr<Outbox> outbox, EngineClock clock);
    ~SweepstakesEngine();
    SweepstakesEngine(const SweepstakesEngine&) = delete;
    SweepstakesEngine& operator=(const SweepstakesEngine&) = delete;

    // Asks the backend once the current sweepstake has ended (an ended one listed first again:
    // after waits growing up to kEndedSyncIntervalSeconds); the answer comes later.
    void syncSweepstake();
    // Sync, join and a new entries row for the user. True when the row is there now; otherwise it
    // comes when the backend has answered. Without a current sweepstake the user's latest one is
    // taken from the store while it runs.
    bool init(const data::UserData& user);
    // Stores the entries earned by the seconds and their post; true when they were stored.
    bool calculateEntries(std::int64_t seconds, const data::UserData& user, std::uint32_t sessionId);
    // The same, telling why nothing was stored; inside the caller's transaction when it has one.
    // Entries earned while the user joins are stored apart, with their session, and credited once
    // the user has joined, in this run or a later one.
    Entries storeEntries(std::int64_t seconds, const data::UserData& user, std::uint32_t sessionId);
    // After the transaction of a tick, with what storeEntries answered. Held: a sync or join that
    // failed is asked again here, at most once an entries period. Stored or None (the store took
    // the tick): held entries whose credit the store refused are credited now.
    void afterTick(Entries entries);
    // The entries that seconds of active time earn at the rate: whole periods only.
    std::uint64_t entriesFor(std::int64_t seconds) const;
    // Asks whether the user won the previous sweepstake; when the backend says so, won runs on the
    // main thread with that sweepstake's id. An init on its way (sync, join) comes first.
    void checkWinner(const data::UserData& user, std::function<void(const std::string& sweepstakeId)> won);
    // Stores the user's win of that sweepstake (inside the caller's transaction); the sweepstake,
    // or nothing when it is not stored.
    std::optional<data::Sweepstake> storeWin(const data::UserData& user, const std::string& sweepstakeId);
    // The current sweepstake as stored; once it has ended, first asks for the next one (for a
    // complete user; asked just before the end, the question goes out at the end, so the next
    // answer has the next one). Stores no entries row.
    data::Sweepstake getSweepstake(const data::UserData& user);
    data::EntriesRate getEntriesRate() const;
    // Entries go to the user's row of the current sweepstake.
    bool isInitialized() const { return current.isValid() && entriesRow != 0; }
    // Entries are refused until the next init.
    void reset();
    // Another client (the configuration named another backend or key); requests on their way end
    // with the old one.
    void setApi(std::unique_ptr<SweepstakesApi> api);

  private:
    // Asks for the sweepstake after the current one as of that time; delayMs: how long the
    // request waits on the queue before it goes out.
    void askForNext(std::int64_t asOf, std::int64_t delayMs);
    void requestSync(std::int64_t delayMs = 0);
    void syncAtEnd();
    // A sync or join for the session's user that failed, or a row the store refused, once more.
    void askAgain();
    void takePromotions(const data::Sweepstake& first);
    void continueInit();
    bool join(const data::UserData& user);
    void joined(std::uint64_t generation, const std::string& sweepstakeId, bool ok);
    bool createRow(const data::UserData& user);
    // Credits the session user's held ticks, folded, to the entries row in one transaction with
    // their removal.
    void storeHeld();
    // Runs the winner check that waited for the init.
    void settleInit();
    // The session's user waits for an answer on its way (sync, join).
    bool awaitsAnswer(const data::UserData& user) const;
    // ... or for a sweepstake to earn in at all: the entries of its ticks are held meanwhile.
    bool waitsForJoin(const data::UserData& user) const;
    void adoptStored(const data::UserData& user);
    // The "External" event; nothing is logged for it.
    void reportFailure(const common::RequestException& error);
    template <typename Answer>
    void request(std::function<Answer()> ask, std::function<void(Answer)> take, const char* failure);

    data::EntriesRate rate;
    std::shared_ptr<SweepstakesApi> api;
    std::shared_ptr<ISweepstakeDataStore> store;
    std::shared_ptr<IRewardsTelemetry> telemetry;
    std::shared_ptr<IBackendQueue> requests;
    std::shared_ptr<Outbox> outbox;
    EngineClock clock;
    std::uint32_t entriesRow = 0;
    // The sweepstake of the entries row.
    std::string entriesSweepstakeId;
    data::Sweepstake current;
    // The last sync made after the current sweepstake had ended.
    std::string endedSyncId;
    std::int64_t endedSyncAt = 0;
    // How long the next sync waits after endedSyncAt.
    std::int64_t endedSyncWait = kFirstEndedSyncWaitSeconds;
    bool syncing = false;
    bool firstSync = true;
    // The user of the last init, until reset; the backend's answers continue that init.
    std::optional<data::UserData> sessionUser;
    std::uint64_t generation = 0;
    bool joining = false;
    // The store refused the last credit of held entries: tried again once it takes a tick.
    bool heldRefused = false;
    // When the last sync or join went out.
    std::optional<std::int64_t> askedAt;
    struct WinCheck {
        data::UserData user;
        std::function<void(const std::string&)> won;
    };
    std::optional<WinCheck> deferredWinCheck;
    // Answers hold it weakly: none runs after the engine is gone.
    std::shared_ptr<SweepstakesEngine*> self = std::make_shared<SweepstakesEngine*>(this);
};

}  // namespace app
