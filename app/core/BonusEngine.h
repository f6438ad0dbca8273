#pragma once

#include "app/core/EngineClock.h"
#include "app/core/IUserDataRepository.h"
#include "app/core/data/EntriesRate.h"
#include "app/core/data/PowerUpsInfo.h"
#include "app/core/data/Sweepstake.h"
#include "app/core/data/UserData.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

class DailyReporter;
class PointsManager;
class SweepstakesEngine;

// The rewards loop: sessions of the signed-in user, activity ticks turned into session time and
// entries, the day change with the streaks, the onboarding bonus, the sweepstakes prize, offer
// points and the page's summaries. Main thread only.
class BonusEngine {
  public:
    // Where the current user comes from; the users manager unless a test says otherwise.
    struct Users {
        std::function<std::shared_ptr<data::UserData>()> current;
        std::function<std::uint32_t()> count;
    };

    // dailyReporter may be null (then no report).
    BonusEngine(std::shared_ptr<IUserDataRepository> repository,
                std::unique_ptr<SweepstakesEngine> sweepstakes, std::shared_ptr<PointsManager> points,
                std::shared_ptr<DailyReporter> dailyReporter);
    BonusEngine(std::shared_ptr<IUserDataRepository> repository,
                std::unique_ptr<SweepstakesEngine> sweepstakes, std::shared_ptr<PointsManager> points,
                std::shared_ptr<DailyReporter> dailyReporter, Users users, EngineClock clock);
    // Tries the ticks the store refused once more.
    virtual ~BonusEngine();
    BonusEngine(const BonusEngine&) = delete;
    BonusEngine& operator=(const BonusEngine&) = delete;

    bool startSession();
    // Seconds of active time reported by the page; kept within 0 .. the entries period.
    void onActiveTime(std::int64_t seconds);
    // Tries the ticks the store refused once more first (sign-out, sign-in of another user, Quit);
    // those of a signed-in user without a session create it, as a tick would.
    void stopSession();
    // "Claim the offer" points for the signed-in user in the open session (one is started when none
    // is open), stored in one transaction with alongside. True when stored.
    // The offers engine reaches these two through its OfferRewards.
    bool awardOfferPoints(const std::string& offerId, double points,
                          const std::function<bool()>& alongside = {});

    // The current sweepstake whose title is the prize in the user's points.
    data::Sweepstake getSweepstakesSummary();
    data::EntriesRate getEntriesRate();
    // The current user's partner rate; 1.0 when it is not positive.
    double getPointRate();
    data::PowerUpsInfo getPowerUpsInfo();
    std::optional<std::int32_t> takePendingSweepstakeReward();
    // The sweepstakes engine's own; start-up hands in another client when the configuration named
    // another backend or key.
    SweepstakesEngine& sweepstakesEngine() { return *sweepstakes; }

  private:
    struct Tick {
        std::int64_t seconds;
        std::uint32_t sessionId;
        // Whose tick it was: the user may have changed when it is stored.
        data::UserData user;
        // How many ticks it holds: beyond the bound they are added up.
        std::uint64_t count = 1;
    };
    // Ticks the store refused, kept apart until it takes them (an hour of the built-in period);
    // later ones are added to the last of them.
    static constexpr std::size_t kMaxUnsavedTicks = 6;

    // The user's session row (with the onboarding bonus when it is the first) and the user's part in
    // the sweepstake; false when the store refused the row.
    bool openSession(data::UserData& user);
    // The session's time and the tick's entries in one transaction; false when the store refused.
    bool storeTick(const Tick& tick);
    void holdTick(const Tick& tick);
    void storeUnsavedTicks();
    void checkSweepstakeWin();
    void takeWin(std::uint32_t userId, const std::string& sweepstakeId);
    std::uint32_t calculateSweepstakeReward(const data::Sweepstake& sweepstake);
    void loadPowerUpsProgress(data::UserData& user, std::uint32_t sessionId);
    std::shared_ptr<data::UserData> currentUser();

    std::shared_ptr<IUserDataRepository> repository;
    std::unique_ptr<SweepstakesEngine> sweepstakes;
    std::shared_ptr<PointsManager> points;
    std::shared_ptr<DailyReporter> dailyReporter;
    Users users;
    EngineClock clock;
    std::uint32_t sessionId = 0;
    // Whose session it is.
    std::uint32_t sessionUserId = 0;
    std::tm lastTick{};
    std::optional<std::int32_t> pendingPrize;
    std::deque<Tick> unsavedTicks;
    // Answers hold it weakly: none runs after the engine is gone.
    std::shared_ptr<BonusEngine*> self = std::make_shared<BonusEngine*>(this);
};

}  // namespace app
