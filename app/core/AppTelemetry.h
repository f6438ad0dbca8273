#pragma once
// The product's telemetry client: the points postback and the partner-offer events.

#include "app/core/OfferEvent.h"
#include "common/TelemetryApi.h"
#include "common/TrackingParams.h"

#include <nlohmann/json.hpp>

#include <memory>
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

    // Main thread, once during start-up, before any postback.
    virtual void setTrackingParams(const common::TrackingParams& params);
    // Delivered before returning; common::RequestException "Request failed" unless 200.
    virtual void sendPostbackEvent(const std::string& configId, const std::string& userId, double points,
                                   const std::string& reason, nlohmann::json extra);
    // Queued; returns at once.
    virtual void sendOfferEvent(OfferEvent event);

    // Only the members the event has.
    static nlohmann::json offerEventData(const OfferEvent& event);

  private:
    common::TrackingParams trackingParams;
};

}  // namespace app
