#pragma once

#include "app/core/PostAttempt.h"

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

    // Posts the "PostbackRequest" of an award kept in the outbox (PointsManager's postback payload:
    // "configId", "userId", "points", "reason", "extra", "time") and answers how it went. Runs on
    // the outbox's worker. The key goes with the request (an empty one adds nothing).
    virtual PostAttempt sendPostback(const nlohmann::json& postback, const std::string& idempotencyKey) = 0;
    // The "External" event of a failed backend request; queued.
    virtual void sendExternal(const common::RequestException& error) = 0;
    // Queued.
    virtual void sendDailyPing(nlohmann::json data) = 0;
};

// Null for a null telemetry.
std::shared_ptr<IRewardsTelemetry> rewardsTelemetryOf(std::shared_ptr<AppTelemetry> telemetry);

}  // namespace app
