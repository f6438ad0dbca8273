/*
 * Adapts the program's AppTelemetry to the rewards engines' IRewardsTelemetry. Each call forwards
 * to the wrapped telemetry. A postback first unpacks the outbox's stored payload fields into
 * postbackData, then posts the result with its idempotency key.
 */
#include "app/core/RewardsTelemetry.h"

#include "app/core/AppTelemetry.h"
#include "common/RequestException.h"

#include <utility>

namespace app {

namespace {

class AppRewardsTelemetry : public IRewardsTelemetry {
  public:
    explicit AppRewardsTelemetry(std::shared_ptr<AppTelemetry> telemetry_)
        : telemetry(std::move(telemetry_)) {}

    PostAttempt sendPostback(const nlohmann::json& postback, const std::string& idempotencyKey) override {
        // at() and get() throw when a field is missing or has another type, so a malformed payload
        // ends the call with a nlohmann::json exception before anything is posted.
        return telemetry->postPostback(
            telemetry->postbackData(
                postback.at("configId").get<std::string>(), postback.at("userId").get<std::string>(),
                postback.at("points").get<double>(), postback.at("reason").get<std::string>(),
                postback.at("extra"), postback.at("time").get<std::int64_t>()),
            idempotencyKey);
    }
    void sendExternal(const common::RequestException& error) override {
        telemetry->sendExternal(error.getMessage(), error.getUrl(), error.getRequestBody(),
                                error.getResponseBody(), error.getStatusCode());
    }
    void sendDailyPing(nlohmann::json data) override { telemetry->sendDailyPing(std::move(data)); }

  private:
    std::shared_ptr<AppTelemetry> telemetry;
};

}  // namespace

std::shared_ptr<IRewardsTelemetry> rewardsTelemetryOf(std::shared_ptr<AppTelemetry> telemetry) {
    // A null telemetry gives a null interface rather than a wrapper that would dereference it on
    // every call.
    if (!telemetry) return nullptr;
    return std::make_shared<AppRewardsTelemetry>(std::move(telemetry));
}

}  // namespace app
