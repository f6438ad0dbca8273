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
class Outbox;

// Point awards (user total, session points and the postback) and the daily-streak power-ups.
// An award is stored in one transaction with its postback, which the outbox sends afterwards.
// Main thread only.
class PointsManager {
  public:
    using ExtraData = std::unordered_map<std::string, std::string>;
    // The base value of an award before the partner's rate; -1.0 for a kind without one.
    using AchievementValues = std::function<double(AchievementType)>;
    // Further work stored in the award's transaction (a claim); false undoes the award.
    using Alongside = std::function<bool()>;

    // Raises utils::BadPtrException for a null pointer. Sends the postbacks of the outbox.
    PointsManager(std::shared_ptr<ConfigurationProvider> provider,
                  std::shared_ptr<IUserDataRepository> repository, std::shared_ptr<AppTelemetry> telemetry,
                  std::shared_ptr<Outbox> outbox);
    // Raises utils::BadPtrException for a null pointer, std::invalid_argument for empty values.
    PointsManager(AchievementValues values, std::shared_ptr<IUserDataRepository> repository,
                  std::shared_ptr<IRewardsTelemetry> telemetry, std::shared_ptr<Outbox> outbox,
                  EngineClock clock = systemEngineClock());
    virtual ~PointsManager();
    PointsManager(const PointsManager&) = delete;
    PointsManager& operator=(const PointsManager&) = delete;

    // Stores the points with the user and the session, the postback and alongside in one
    // transaction, then adds them to user (in place) and hands the postback to the outbox. amount
    // 0.0 asks for the kind's value times the partner's rate. Points that are negative, not finite
    // or beyond 32 bits are refused; no points at all store only alongside. True when stored.
    virtual bool addPoints(data::UserData& user, AchievementType kind, std::uint32_t sessionId,
                           ExtraData extra, double amount, const Alongside& alongside = {});

    // Evaluates the streaks from the last seven days, stores the progress together with the
    // awards of those reached and caches the result. When the store refuses, nothing is awarded
    // or cached: the next evaluation tries again.
    data::PowerUpsInfo updatePowerUpsProgress(data::UserData& user, std::uint32_t sessionId);
    // The cached power-ups; evaluates first when nothing is cached.
    data::PowerUpsInfo getPowerUpsInfo(data::UserData& user, std::uint32_t sessionId);
    // Forgets the cache (the user changed).
    void reset();

  private:
    AchievementValues achievementValues;
    std::shared_ptr<IUserDataRepository> repository;
    std::shared_ptr<IRewardsTelemetry> telemetry;
    std::shared_ptr<Outbox> outbox;
    EngineClock clock;
    std::optional<data::PowerUpsInfo> powerUps;
};

}  // namespace app
