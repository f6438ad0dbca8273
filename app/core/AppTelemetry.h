#pragma once
// The product's telemetry client: the points postback and the partner-offer events.

#include "app/core/OfferEvent.h"
#include "app/core/PostAttempt.h"
#include "common/TelemetryApi.h"
#include "common/TrackingParams.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace app {

// The user name the partner plug-in derives from the machine GUID: the partner word's first
// three letters over the start of the GUID's first group; empty when the GUID has no parts.
std::string makeKestroUserName(std::string_view machineGuid);

class AppTelemetry : public common::TelemetryApi {
  public:
    explicit AppTelemetry(common::TelemetryApiParams params);
    AppTelemetry(common::TelemetryApiParams params, std::unique_ptr<http::IClient> client,
                 const DispatcherFactory& makeDispatcher);
    ~AppTelemetry() override;

    // Main thread, during start-up (again when the distribution match answers). Postbacks sent
    // on the outbox's worker meanwhile read the one or the other, never a mix.
    virtual void setTrackingParams(const common::TrackingParams& params);
    // Delivered before returning; common::RequestException "Request failed" unless 200.
    virtual void sendPostbackEvent(const std::string& configId, const std::string& userId, double points,
                                   const std::string& reason, nlohmann::json extra);
    // The data of a "PostbackRequest" for an award made at timeMs (Unix milliseconds, which make
    // its transaction id). Thread-safe.
    nlohmann::json postbackData(const std::string& configId, const std::string& userId, double points,
                                const std::string& reason, nlohmann::json extra, std::int64_t timeMs) const;
    // Posts a "PostbackRequest" with that data (and the key of its outbox post, when it has one) and
    // answers how it went, without raising.
    // Thread-safe.
    PostAttempt postPostback(nlohmann::json data, const std::string& idempotencyKey = std::string());
    // Queued; returns at once.
    virtual void sendOfferEvent(OfferEvent event);

    // Only the members the event has.
    static nlohmann::json offerEventData(const OfferEvent& event);

  private:
    mutable std::mutex trackingMutex;
    common::TrackingParams trackingParams;
};

}  // namespace app
