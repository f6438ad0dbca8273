#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace common {
class RequestException;
}

namespace app {

class AppTelemetry;

// What the rewards engines send to the telemetry service. The program hands in its AppTelemetry
// through rewardsTelemetryOf; tests hand in a recorder.
class IRewardsTelemetry {
  public:
    virtual ~IRewardsTelemetry() = default;

    // The synchronous "PostbackRequest"; raises common::RequestException when it is refused.
    virtual void sendPostbackEvent(const std::string& configId, const std::string& userId, double points,
                                   const std::string& reason, nlohmann::json extra) = 0;
    // The "External" event of a failed backend request; queued.
    virtual void sendExternal(const common::RequestException& error) = 0;
    // Queued.
    virtual void sendDailyPing(nlohmann::json data) = 0;
};

// Null for a null telemetry.
std::shared_ptr<IRewardsTelemetry> rewardsTelemetryOf(std::shared_ptr<AppTelemetry> telemetry);

}  // namespace app
