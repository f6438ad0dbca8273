#include "app/core/PointsManager.h"

#include "app/core/AchievementValues.h"
#include "app/core/AppTelemetry.h"
#include "app/core/ConfigurationProvider.h"
#include "common/RequestException.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace app {

namespace {

using PowerUpId = data::PowerUpRecord::Id;

constexpr std::int64_t kCountedDaySeconds = 5400;

struct Streak {
    PowerUpId id;
    std::size_t target;
    AchievementType award;
};

constexpr std::array<Streak, 3> kStreaks{{
    {PowerUpId::OneDay, 1, AchievementType::OneDayStreak},
    {PowerUpId::ThreeDays, 3, AchievementType::ThreeDaysStreak},
    {PowerUpId::SevenDays, 7, AchievementType::SevenDaysStreak},
}};

// Consecutive counted days from yesterday backwards, at most target.
std::size_t countStreak(const std::vector<std::chrono::seconds>& totals, std::size_t target) {
    if (target > totals.size()) return 0;
    std::size_t count = 0;
    while (count < target && totals[count].count() >= kCountedDaySeconds) ++count;
    return count;
}

std::string localTimeText(std::chrono::system_clock::time_point when) {
    const std::tm local = localTimeOf(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// On a thread of its own; on the caller's thread at get() when no thread can be started.
template <typename Task>
auto launch(Task task) {
    try {
        return std::async(std::launch::async, task);
    } catch (const std::system_error& error) {
        LOG_ERROR << "Failed to start a thread: " << error.what();
        return std::async(std::launch::deferred, task);
    }
}

PointsManager::AchievementValues achievementValuesOf(std::shared_ptr<ConfigurationProvider> provider) {
    utils::check_ptr(provider);
    return [provider = std::move(provider)](AchievementType type) {
        return provider->getAchievementValue(type);
    };
}

}  // namespace

PointsManager::PointsManager(std::shared_ptr<ConfigurationProvider> provider,
                             std::shared_ptr<IUserDataRepository> repository_,
                             std::shared_ptr<AppTelemetry> telemetry_)
    : PointsManager(achievementValuesOf(std::move(provider)), std::move(repository_),
                    rewardsTelemetryOf(std::move(telemetry_))) {}

PointsManager::PointsManager(AchievementValues values_, std::shared_ptr<IUserDataRepository> repository_,
                             std::shared_ptr<IRewardsTelemetry> telemetry_, EngineClock clock_)
    : achievementValues(std::move(values_)),
      repository(std::move(repository_)),
      telemetry(std::move(telemetry_)),
      clock(clock_ ? std::move(clock_) : systemEngineClock()) {
    if (!achievementValues) throw std::invalid_argument("No achievement values");
    utils::check_ptr(repository);
    utils::check_ptr(telemetry);
}

PointsManager::~PointsManager() = default;

void PointsManager::addPoints(data::UserData& user, AchievementType kind, std::uint32_t sessionId,
                              ExtraData extra, double amount) {
    if (!user.isComplete()) {
        LOG_WARNING << "No active user to assign points";
        return;
    }
    const data::Partner partner = repository->getPartner(user.PartnerId);
    const double points = amount == 0.0 ? partner.PointRate * achievementValues(kind) : amount;
    // Amounts come from the backend (prizes, offers, rates): nothing below zero or beyond 32 bits.
    if (!std::isfinite(points) || points < 0.0 ||
        points > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        LOG_ERROR << "Refused to assign points out of range: " << points;
        return;
    }
    if (points == 0.0) {
        LOG_WARNING << "No points to assign for " << AchievementToString(kind);
        return;
    }
    user.Points += points;

    nlohmann::json extraJson = nlohmann::json::object();
    for (auto& [key, value] : extra) extraJson[key] = std::move(value);
    const std::string reason = AchievementToString(kind);
    const data::UserData& awarded = user;

    // Both tasks only read the user; the caller's thread touches neither the store nor the telemetry
    // until both are done.
    auto postback = launch([&] {
        try {
            telemetry->sendPostbackEvent(partner.PostbackId, awarded.UserName, points, reason, extraJson);
        } catch (const common::RequestException& error) {
            telemetry->sendExternal(error);
        }
    });
    auto database = launch([&] {
        repository->updateUser(awarded);
        return repository->addSessionPoints(sessionId, points);
    });

    try {
        postback.get();
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to send the postback: " << error.what();
    }
    double sessionTotal = 0.0;
    try {
        sessionTotal = database.get();
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to store points: " << error.what();
    }
    if (sessionTotal == 0.0) {
        LOG_WARNING << "There was a problem assigning points to the session " << sessionId;
    }
}

data::PowerUpsInfo PointsManager::updatePowerUpsProgress(data::UserData& user, std::uint32_t sessionId) {
    if (!user.isComplete()) return {};
    data::PowerUpsInfo records = repository->fetchPowerUps(user.ID);
    const std::vector<std::chrono::seconds> totals =
        repository->getTotalActiveTimePerDayForLast7Days(user.ID);

    // Without the daily totals (a failed read) the stored progress is kept as it is.
    if (!totals.empty()) {
        std::vector<AchievementType> reached;
        for (const Streak& streak : kStreaks) {
            const auto found = records.find(streak.id);
            if (found == records.end()) continue;
            data::PowerUpRecord& record = found->second;
            if (record.Progress == static_cast<double>(streak.target)) continue;
            const std::size_t count = countStreak(totals, streak.target);
            record.Progress = static_cast<double>(count);
            if (count == streak.target) {
                reached.push_back(streak.award);
                record.AccomplishedAt = localTimeText(clock());
            }
        }
        for (const AchievementType kind : reached) addPoints(user, kind, sessionId, {}, 0.0);
        repository->updatePowerUps(records);
    }

    double rate = repository->getPartner(user.PartnerId).PointRate;
    if (rate == 0.0) rate = 1.0;
    for (const Streak& streak : kStreaks) {
        records[streak.id].Reward = achievementValues(streak.award) * rate;
    }
    powerUps = std::move(records);
    return *powerUps;
}

data::PowerUpsInfo PointsManager::getPowerUpsInfo(data::UserData& user, std::uint32_t sessionId) {
    if (!user.isComplete()) return {};
    if (!powerUps) return updatePowerUpsProgress(user, sessionId);
    return *powerUps;
}

void PointsManager::reset() {
    powerUps.reset();
}

}  // namespace app
