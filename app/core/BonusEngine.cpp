#include "app/core/BonusEngine.h"

#include "app/core/DailyReporter.h"
#include "app/core/PointsManager.h"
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

BonusEngine::~BonusEngine() = default;

std::shared_ptr<data::UserData> BonusEngine::currentUser() {
    auto user = users.current();
    return user ? user : std::make_shared<data::UserData>();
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
    sessionId = repository->createSession(user->ID);
    if (sessionId == 0) return false;
    if (!sweepstakes->init(*user)) {
        LOG_DEBUG << "Failed to init sweepstakes";
    }
    lastTick = localTimeOf(clock());
    // Counted after the new session, so only the first session of the first user earns it.
    if (users.count() <= 1 && repository->getSessionsCount() <= 1)
        points->addPoints(*user, AchievementType::OnboardingBonus, sessionId, {}, 0.0);
    checkSweepstakeWin();
    return true;
}

void BonusEngine::onActiveTime(std::int64_t seconds) {
    // The page reports at most one entries period per tick; anything else is not active time.
    std::int64_t period = sweepstakes->getEntriesRate().updateSec;
    if (period <= 0) period = kDefaultPeriodSeconds;
    seconds = std::clamp<std::int64_t>(seconds, 0, period);

    repository->addSessionActiveTime(sessionId, std::chrono::seconds(seconds));
    const auto user = currentUser();
    if (user->isComplete()) sweepstakes->calculateEntries(seconds, *user, sessionId);

    const std::tm now = localTimeOf(clock());
    if (!sameLocalDate(now, lastTick)) {
        startSession();
        points->updatePowerUpsProgress(*user, sessionId);
    }
    if (dailyReporter)
        dailyReporter->sendDailyReport(user->UserName, user->PartnerId, user->Points, user->isComplete(),
                                       seconds);
    lastTick = now;
}

void BonusEngine::stopSession() {
    points->reset();
    sweepstakes->reset();
    sessionId = 0;
}

void BonusEngine::checkSweepstakeWin() {
    const auto user = currentUser();
    const data::Sweepstake won = sweepstakes->checkWinner(*user);
    if (!won.isValid()) return;
    const std::uint32_t prize = calculateSweepstakeReward(won);
    // A prize that could not be read, or of nothing, is no win to award or to show.
    if (prize == 0) return;
    if (user->isComplete())
        points->addPoints(*user, AchievementType::SweepstakesWinner, sessionId, {{"sweepstakeId", won.id}},
                          static_cast<double>(prize));
    pendingPrize = static_cast<std::int32_t>(prize);
}

std::uint32_t BonusEngine::calculateSweepstakeReward(const data::Sweepstake& sweepstake) {
    const data::Partner partner = repository->getPartner(currentUser()->PartnerId);
    int number = 0;
    try {
        number = std::stoi(sweepstake.title);
    } catch (const std::invalid_argument&) {
        LOG_ERROR << "Failed to get reward: invalid stoi argument";
        return 0;
    } catch (const std::out_of_range&) {
        LOG_ERROR << "Failed to get reward: stoi argument out of range";
        return 0;
    }
    const double prize = partner.PointRate != 0.0 ? std::trunc(number * partner.PointRate) : number;
    // The prize is also the pending prize the page collects, a signed 32-bit number.
    if (!(prize >= 0.0 && prize <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        LOG_ERROR << "Failed to get reward: prize out of range " << prize;
        return 0;
    }
    return static_cast<std::uint32_t>(prize);
}

void BonusEngine::awardOfferPoints(const std::string& offerId, double amount) {
    const auto user = currentUser();
    if (!user->isComplete() || sessionId == 0) return;
    points->addPoints(*user, AchievementType::ClaimTheOffer, sessionId, {{"offerId", offerId}}, amount);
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
