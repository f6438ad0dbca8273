#pragma once

#include "app/core/EngineClock.h"
#include "app/core/ISweepstakeDataStore.h"
#include "app/core/RewardsTelemetry.h"
#include "app/core/SweepstakesApi.h"
#include "app/core/data/EntriesRate.h"
#include "app/core/data/Sweepstake.h"
#include "app/core/data/UserData.h"

#include <cstdint>
#include <memory>
#include <string>

namespace common {
class RequestException;
}

namespace app {

class AppTelemetry;

// How long a backend that still lists an ended sweepstake first waits for the next question.
inline constexpr std::int64_t kEndedSyncIntervalSeconds = 300;

// The running sweepstake: sync with the backend, joining, entries for active time (stored, then
// posted) and the winner check of the previous sweepstake. Main thread only; never raises.
class SweepstakesEngine {
  public:
    // telemetry may be null. Syncs once.
    SweepstakesEngine(data::EntriesRate rate, std::unique_ptr<SweepstakesApi> api,
                      std::shared_ptr<ISweepstakeDataStore> store, std::shared_ptr<AppTelemetry> telemetry);
    SweepstakesEngine(data::EntriesRate rate, std::unique_ptr<SweepstakesApi> api,
                      std::shared_ptr<ISweepstakeDataStore> store,
                      std::shared_ptr<IRewardsTelemetry> telemetry, EngineClock clock);
    ~SweepstakesEngine();
    SweepstakesEngine(const SweepstakesEngine&) = delete;
    SweepstakesEngine& operator=(const SweepstakesEngine&) = delete;

    // Asks the backend only once the current sweepstake has ended.
    void syncSweepstake();
    // Sync, join and a new entries row for the user.
    bool init(const data::UserData& user);
    bool joinSweepstake(const data::UserData& user);
    // Stores the entries earned by the seconds, then posts them; true when they were stored.
    bool calculateEntries(std::int64_t seconds, const data::UserData& user, std::uint32_t sessionId);
    // The previous sweepstake when the user won it (stored as won), else the empty record.
    data::Sweepstake checkWinner(const data::UserData& user);
    // The current sweepstake as stored; once it has ended, first asks for the next one (for a
    // complete user, at most once in kEndedSyncIntervalSeconds). Stores no entries row.
    data::Sweepstake getSweepstake(const data::UserData& user);
    data::EntriesRate getEntriesRate() const;
    // Entries are refused until the next init.
    void reset();

  private:
    // The "External" event; nothing is logged for it.
    void reportFailure(const common::RequestException& error);

    data::EntriesRate rate;
    std::unique_ptr<SweepstakesApi> api;
    std::shared_ptr<ISweepstakeDataStore> store;
    std::shared_ptr<IRewardsTelemetry> telemetry;
    EngineClock clock;
    std::uint32_t entriesRow = 0;
    // The sweepstake of the entries row.
    std::string entriesSweepstakeId;
    data::Sweepstake current;
    // The last sync made after the current sweepstake had ended.
    std::string endedSyncId;
    std::int64_t endedSyncAt = 0;
};

}  // namespace app
