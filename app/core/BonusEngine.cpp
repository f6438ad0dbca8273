#include "app/core/BonusEngine.h"

#include "app/core/DailyReporter.h"
#include "app/core/PointsManager.h"
#include "app/core/PrizeText.h"
#include "app/core/SweepstakesEngine.h"
#include "app/core/UsersManager.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace app {

namespace {

// The entries period the page counts down when the rate names none.
constexpr std::int64_t kDefaultPeriodSeconds = 600;

bool sameLocalDate(const std::tm& left, const std::tm& right) {
    return left.tm_year == right.tm_year && left.tm_mon == right.tm_mon && left.tm_mday == right.tm_mday;
}

}  // namespace

BonusEngine::BonusEngine(std::shared_ptr<IUserDataRepository> repository_,
                         std::unique_ptr<SweepstakesEngine> sweepstakes_,
                         std::shared_ptr<PointsManager> points_,
                         std::shared_ptr<DailyReporter> dailyReporter_)
    : BonusEngine(std::move(repository_), std::move(sweepstakes_), std::move(points_),
                  std::move(dailyReporter_),
                  Users{[] { return UsersManager::instance().getCurrentUser(); },
                        [] { return UsersManager::instance().getUsersCount(); }},
                  systemEngineClock()) {}

BonusEngine::BonusEngine(std::shared_ptr<IUserDataRepository> repository_,
                         std::unique_ptr<SweepstakesEngine> sweepstakes_,
                         std::shared_ptr<PointsManager> points_,
                         std::shared_ptr<DailyReporter> dailyReporter_, Users users_, EngineClock clock_)
    : repository(std::move(repository_)),
      sweepstakes(std::move(sweepstakes_)),
      points(std::move(points_)),
      dailyReporter(std::move(dailyReporter_)),
      users(std::move(users_)),
      clock(clock_ ? std::move(clock_) : systemEngineClock()) {
    utils::check_ptr(repository);
    utils::check_ptr(sweepstakes);
    utils::check_ptr(points);
    if (!users.current || !users.count) throw std::invalid_argument("No users source");
    lastTick = localTimeOf(clock());
    // Streaks reached while the program was not running go into the user's last session.
    const auto user = currentUser();
    const data::Session last = repository->getLastUserSession(user->ID);
    loadPowerUpsProgress(*user, static_cast<std::uint32_t>(last.ID));
}

BonusEngine::~BonusEngine() {
    try {
        storeUnsavedTicks();
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

std::shared_ptr<data::UserData> BonusEngine::currentUser() {
    return UsersManager::orNoUser(users.current());
}

void BonusEngine::loadPowerUpsProgress(data::UserData& user, std::uint32_t session) {
    if (!user.isComplete()) {
        LOG_DEBUG << "Power Ups Progress can't be loaded. Invalid user data.";
        return;
    }
    points->updatePowerUpsProgress(user, session);
}

bool BonusEngine::startSession() {
    const auto user = currentUser();
    if (!user->isComplete()) {
        LOG_DEBUG << "No active user, skip starting session";
        return false;
    }
    if (!openSession(*user)) return false;
    lastTick = localTimeOf(clock());
    checkSweepstakeWin();
    return true;
}

bool BonusEngine::openSession(data::UserData& user) {
    // A session the store refused to start leaves the open one, if any, to go on crediting. The
    // onboarding bonus is stored with the session it counts against: a refusal or a kill between
    // them would lose it for good, since the next session no longer earns it.
    std::uint32_t created = 0;
    data::UserData awarded = user;
    const bool stored = repository->atomically([&] {
        created = repository->createSession(user.ID);
        if (created == 0) return false;
        // Counted after the new session, so only the first session of the first user earns it.
        if (users.count() <= 1 && repository->getSessionsCount() <= 1)
            return points->addPoints(awarded, AchievementType::OnboardingBonus, created, {}, 0.0);
        return true;
    });
    if (!stored || created == 0) return false;
    user.Points = awarded.Points;
    sessionId = created;
    sessionUserId = user.ID;
    if (!sweepstakes->init(user)) {
        LOG_DEBUG << "Failed to init sweepstakes";
    }
    return true;
}

void BonusEngine::onActiveTime(std::int64_t seconds) {
    // The page reports at most one entries period per tick; anything else is not active time.
    std::int64_t period = sweepstakes->getEntriesRate().updateSec;
    if (period <= 0) period = kDefaultPeriodSeconds;
    seconds = std::clamp<std::int64_t>(seconds, 0, period);

    const auto user = currentUser();
    // A session the store refused to start is tried again, and this tick credited to it.
    if (sessionId == 0 && user->isSignedIn()) startSession();
    // Ticks held while no session could be made go into the one made since.
    if (sessionId != 0)
        for (Tick& held : unsavedTicks)
            if (held.sessionId == 0 && held.user.ID == user->ID) held.sessionId = sessionId;
    // Ticks the store refused before go first, once each; while it refuses, this one waits too.
    while (!unsavedTicks.empty() && storeTick(unsavedTicks.front())) unsavedTicks.pop_front();
    const Tick tick{seconds, sessionId, *user, 1};
    if (!unsavedTicks.empty() || !storeTick(tick)) holdTick(tick);

    const std::tm now = localTimeOf(clock());
    if (!sameLocalDate(now, lastTick)) {
        // A session the store refused to start is tried again with the next tick.
        if (!startSession() && user->isComplete()) return;
        points->updatePowerUpsProgress(*user, sessionId);
    }
    if (dailyReporter)
        dailyReporter->sendDailyReport(user->UserName, user->PartnerId, user->Points, user->isComplete(),
                                       seconds);
    lastTick = now;
}

void BonusEngine::holdTick(const Tick& tick) {
    // Beyond the bound a tick goes into the last one of its session and user, so no time is
    // dropped while the program runs.
    if (unsavedTicks.size() >= kMaxUnsavedTicks) {
        Tick& last = unsavedTicks.back();
        if (last.sessionId == tick.sessionId && last.user.ID == tick.user.ID &&
            last.seconds <= std::numeric_limits<std::int64_t>::max() - tick.seconds) {
            last.seconds += tick.seconds;
            last.count += tick.count;
            return;
        }
    }
    unsavedTicks.push_back(tick);
}

bool BonusEngine::storeTick(const Tick& tick) {
    const data::UserData& user = tick.user;
    // A signed-in user's tick without a session waits for the session it will create.
    if (tick.sessionId == 0 && user.isSignedIn()) {
        LOG_ERROR << "No session to credit a tick of " << tick.seconds
                  << " s; it is credited to the next one";
        return false;
    }
    std::optional<SweepstakesEngine::Entries> entries;
    const bool stored = repository->atomically([&] {
        // Session 0 credits nothing; nor does a tick of no time.
        if (tick.sessionId != 0 && tick.seconds > 0 &&
            repository->addSessionActiveTime(tick.sessionId, std::chrono::seconds(tick.seconds)).count() == 0)
            return false;
        if (!user.isComplete() || tick.sessionId == 0) return true;
        entries = sweepstakes->storeEntries(tick.seconds, user, tick.sessionId);
        return entries != SweepstakesEngine::Entries::Failed;
    });
    if (!stored) {
        LOG_ERROR << "Failed to store a tick of " << tick.seconds << " s; it is stored with the next tick";
        return false;
    }
    if (entries) sweepstakes->afterTick(*entries);
    return true;
}

void BonusEngine::stopSession() {
    // Before the reset: the entries of the ticks still go to their user's row.
    storeUnsavedTicks();
    points->reset();
    sweepstakes->reset();
    sessionId = 0;
    sessionUserId = 0;
}

void BonusEngine::storeUnsavedTicks() {
    // Ticks held while no session could be made create it now, as a tick would: the store may
    // have recovered since the last tick.
    for (Tick& tick : unsavedTicks) {
        if (tick.sessionId != 0 || !tick.user.isSignedIn()) continue;
        if (sessionId == 0 || sessionUserId != tick.user.ID) {
            // The user as stored now (signed out at a sign-out), with the points shown.
            const auto current = currentUser();
            const bool shown = current->ID == tick.user.ID;
            data::UserData owner = shown ? *current : tick.user;
            if (!openSession(owner)) continue;
            if (shown) current->Points = owner.Points;
        }
        tick.sessionId = sessionId;
    }
    std::erase_if(unsavedTicks, [this](const Tick& tick) { return storeTick(tick); });
    if (!unsavedTicks.empty()) {
        std::uint64_t ticks = 0;
        std::int64_t seconds = 0;
        std::uint64_t entries = 0;
        for (const Tick& tick : unsavedTicks) {
            ticks += tick.count;
            seconds += tick.seconds;
            if (tick.user.isComplete()) entries += sweepstakes->entriesFor(tick.seconds);
        }
        LOG_ERROR << "Dropped " << ticks << " ticks the store refused: the session ended (" << seconds
                  << " s of active time, " << entries << " entries)";
    }
    unsavedTicks.clear();
}

void BonusEngine::checkSweepstakeWin() {
    const auto user = currentUser();
    sweepstakes->checkWinner(*user, [weak = std::weak_ptr<BonusEngine*>(self),
                                     userId = user->ID](const std::string& sweepstakeId) {
        if (const auto live = weak.lock()) (*live)->takeWin(userId, sweepstakeId);
    });
}

void BonusEngine::takeWin(std::uint32_t userId, const std::string& sweepstakeId) {
    const auto user = currentUser();
    // Another user signed in meanwhile: the winner's next session asks again.
    if (user->ID != userId || !user->isComplete()) return;
    data::UserData awarded = *user;
    std::uint32_t prize = 0;
    // The win and its prize are stored together: a refused store asks the backend again at the next
    // session, and a stored win is never paid again.
    const bool stored = repository->atomically([&] {
        const std::optional<data::Sweepstake> won = sweepstakes->storeWin(awarded, sweepstakeId);
        if (!won) return false;
        if (!won->isValid()) return true;
        prize = calculateSweepstakeReward(*won);
        // A prize that could not be read, or of nothing, is no win to award or to show.
        if (prize == 0) return true;
        return points->addPoints(awarded, AchievementType::SweepstakesWinner, sessionId,
                                 {{"sweepstakeId", won->id}}, static_cast<double>(prize));
    });
    if (!stored) {
        LOG_ERROR << "Failed to store the win of sweepstake " << sweepstakeId;
        return;
    }
    user->Points = awarded.Points;
    if (prize != 0) pendingPrize = static_cast<std::int32_t>(prize);
}

std::uint32_t BonusEngine::calculateSweepstakeReward(const data::Sweepstake& sweepstake) {
    const data::Partner partner = repository->getPartner(currentUser()->PartnerId);
    const PrizeText text = readPrizeText(sweepstake.title);
    if (text.status == PrizeText::Status::none) {
        LOG_ERROR << "Failed to get reward: invalid stoi argument";
        return 0;
    }
    if (text.status == PrizeText::Status::outOfRange) {
        LOG_ERROR << "Failed to get reward: stoi argument out of range";
        return 0;
    }
    const std::int32_t number = text.value;
    const double prize = partner.PointRate != 0.0 ? std::trunc(number * partner.PointRate) : number;
    // The prize is also the pending prize the page collects, a signed 32-bit number.
    if (!(prize >= 0.0 && prize <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        LOG_ERROR << "Failed to get reward: prize out of range " << prize;
        return 0;
    }
    return static_cast<std::uint32_t>(prize);
}

bool BonusEngine::awardOfferPoints(const std::string& offerId, double amount,
                                   const std::function<bool()>& alongside) {
    const auto user = currentUser();
    if (!user->isComplete()) return false;
    // A signed-in user whose session did not start (a store that refused it) gets one now.
    if (sessionId == 0 && !startSession()) {
        LOG_ERROR << "No session to credit the offer " << offerId;
        return false;
    }
    return points->addPoints(*user, AchievementType::ClaimTheOffer, sessionId, {{"offerId", offerId}}, amount,
                             alongside);
}

data::Sweepstake BonusEngine::getSweepstakesSummary() {
    const auto user = currentUser();
    if (!user->isComplete()) return sweepstakes->getSweepstake(data::UserData{});
    data::Sweepstake sweepstake = sweepstakes->getSweepstake(*user);
    const std::uint32_t prize = calculateSweepstakeReward(sweepstake);
    if (prize != 0) sweepstake.title = std::to_string(prize);
    return sweepstake;
}

data::EntriesRate BonusEngine::getEntriesRate() {
    return sweepstakes->getEntriesRate();
}

double BonusEngine::getPointRate() {
    const auto user = currentUser();
    const double rate =
        repository->getPartner(user->isComplete() ? user->PartnerId : std::string()).PointRate;
    return rate > 0.0 && std::isfinite(rate) ? rate : 1.0;
}

data::PowerUpsInfo BonusEngine::getPowerUpsInfo() {
    const auto user = currentUser();
    if (!user->isComplete()) {
        LOG_DEBUG << "Power Ups Progress can't be retrieved. Invalid user data.";
        return {};
    }
    return points->getPowerUpsInfo(*user, sessionId);
}

std::optional<std::int32_t> BonusEngine::takePendingSweepstakeReward() {
    auto prize = pendingPrize;
    pendingPrize.reset();
    return prize;
}

}  // namespace app
