#pragma once

#include "app/core/EngineClock.h"
#include "app/core/IUserDataRepository.h"
#include "app/core/RewardsTelemetry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace common {
class TolvaneNode;
class TolvaneNodeBase;
}  // namespace common

namespace app {

class ConfigurationProvider;
class AppTelemetry;
class Settings;

// The "DailyPing" event: at most once per 86400 s, on an activity tick. Main thread only.
class DailyReporter {
  public:
    DailyReporter(std::shared_ptr<ConfigurationProvider> provider, std::shared_ptr<Settings> settings,
                  std::shared_ptr<common::TolvaneNode> node, std::shared_ptr<IUserDataRepository> repository,
                  std::shared_ptr<AppTelemetry> telemetry);
    // telemetry may be null (then nothing is sent).
    DailyReporter(std::shared_ptr<Settings> settings, std::shared_ptr<common::TolvaneNodeBase> node,
                  std::shared_ptr<IUserDataRepository> repository,
                  std::shared_ptr<IRewardsTelemetry> telemetry, EngineClock clock = systemEngineClock());
    virtual ~DailyReporter();
    DailyReporter(const DailyReporter&) = delete;
    DailyReporter& operator=(const DailyReporter&) = delete;

    // Sends the report when more than 86400 s passed since the last one; seconds is the tick's.
    virtual void sendDailyReport(std::string userName, std::string partnerId, double points, bool isLoggedIn,
                                 const std::int64_t& seconds);

  private:
    std::shared_ptr<ConfigurationProvider> provider;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<common::TolvaneNodeBase> node;
    std::shared_ptr<IUserDataRepository> repository;
    std::shared_ptr<IRewardsTelemetry> telemetry;
    EngineClock clock;
};

}  // namespace app
