#pragma once

#include "app/core/AchievementType.h"
#include "app/core/EngineClock.h"
#include "app/core/IUserDataRepository.h"
#include "app/core/RewardsTelemetry.h"
#include "app/core/data/PowerUpsInfo.h"
#include "app/core/data/UserData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace app {

class ConfigurationProvider;
class AppTelemetry;

// Point awards (user total, session points and the postback) and the daily-streak power-ups.
// Main thread only.
class PointsManager {
  public:
    using ExtraData = std::unordered_map<std::string, std::string>;
    // The base value of an award before the partner's rate; -1.0 for a kind without one.
    using AchievementValues = std::function<double(AchievementType)>;

    // Raises utils::BadPtrException for a null pointer.
    PointsManager(std::shared_ptr<ConfigurationProvider> provider,
                  std::shared_ptr<IUserDataRepository> repository, std::shared_ptr<AppTelemetry> telemetry);
    // Raises utils::BadPtrException for a null pointer, std::invalid_argument for empty values.
    PointsManager(AchievementValues values, std::shared_ptr<IUserDataRepository> repository,
                  std::shared_ptr<IRewardsTelemetry> telemetry, EngineClock clock = systemEngineClock());
    virtual ~PointsManager();
    PointsManager(const PointsManager&) = delete;
    PointsManager& operator=(const PointsManager&) = delete;

    // Adds the points to user (in place), stores them with the session and sends the postback;
    // returns when both are done. amount 0.0 asks for the kind's value times the partner's rate.
    // Points that are negative, not finite or beyond 32 bits are refused.
    virtual void addPoints(data::UserData& user, AchievementType kind, std::uint32_t sessionId,
                           ExtraData extra, double amount);

    // Evaluates the streaks from the last seven days, awards those reached and caches the result.
    data::PowerUpsInfo updatePowerUpsProgress(data::UserData& user, std::uint32_t sessionId);
    // The cached power-ups; evaluates first when nothing is cached.
    data::PowerUpsInfo getPowerUpsInfo(data::UserData& user, std::uint32_t sessionId);
    // Forgets the cache (the user changed).
    void reset();

  private:
    AchievementValues achievementValues;
    std::shared_ptr<IUserDataRepository> repository;
    std::shared_ptr<IRewardsTelemetry> telemetry;
    EngineClock clock;
    std::optional<data::PowerUpsInfo> powerUps;
};

}  // namespace app
