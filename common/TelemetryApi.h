#pragma once
// Telemetry client: events in their JSON envelope, queued to the telemetry URL or sent at once.

#include "analytics/EventDispatcher.h"
#include "common/BackendApi.h"
#include "common/InstallInfo.h"
#include "common/TrackingParams.h"
#include "telemetry/Event.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace common {

struct TelemetryApiParams {
    // The full telemetry URL, with its own path and query.
    std::string baseUrl;
    std::string apiKey;
    std::string anonId;
    std::string productId;
    std::string version;
    std::string sessionId;
};

class TelemetryApi : public BackendApi {
  public:
    // Makes the queue that posts to url with headers; tests hand in one that trusts their server.
    using DispatcherFactory = std::function<std::unique_ptr<analytics::EventDispatcher>(
        const std::string& url, const http::Headers&)>;

    explicit TelemetryApi(TelemetryApiParams params);
    TelemetryApi(TelemetryApiParams params, std::unique_ptr<http::IClient> client,
                 const DispatcherFactory& makeDispatcher);
    ~TelemetryApi() override;

    // "Content-Type" and "x-api-key"; nothing at all for an empty key.
    http::Headers getHeaders() override;

    // The envelope text, stamped now; invalid UTF-8 is replaced, never fatal.
    std::string toJson(const telemetry::Event& event) const;
    // Queued; returns at once. A null event sends nothing.
    void send(std::unique_ptr<telemetry::Event> event);
    // Delivered before returning; common::RequestException "Request failed" unless 200.
    void sendSync(std::unique_ptr<telemetry::Event> event);
    // At shutdown: queued events are sent until the deadline at the latest.
    void limit(std::chrono::steady_clock::time_point deadline);

    void sendDailyPing(nlohmann::json data);
    void sendError(std::string_view name, std::string_view reason, nlohmann::json extra);
    void sendExternal(std::string_view msg, std::string_view reqUrl, std::string_view reqData,
                      std::string_view resBody, std::int32_t resCode);
    void sendFirstRun(const InstallInfo& info, const TrackingParams& params);
    void sendEvent(std::string_view name, nlohmann::json data);
    void sendMatchDistribution(std::string_view message, const InstallInfo& info);
    void sendQuit(std::string_view button);
    void sendScreen(std::string_view view);
    void sendWarning(std::string_view name, std::string_view reason);

  private:
    const std::string baseUrl;
    const std::string apiKey;
    const std::string anonId;
    const std::string productId;
    const std::string version;
    const std::string sessionId;
    // Declared last: destroyed first, so queued events drain while the rest still lives.
    std::unique_ptr<analytics::EventDispatcher> dispatcher;
};

}  // namespace common
