/*
 * Sends telemetry events to the backend. Each event is wrapped in an envelope holding the time,
 * its type and name, and the install's ids. send queues it on an EventDispatcher built at
 * construction from the base url and the JSON headers; sendSync posts it at once and raises
 * RequestException on a failed status. The typed senders only shape the data of an Info, Warning
 * or Error event and pass it to send.
 */
#include "common/TelemetryApi.h"

#include "common/RequestException.h"
#include "common/TelemetryUtils.h"
#include "http/CURLClient.h"

#include <utility>

namespace common {

using nlohmann::json;

// The public constructor posts through a CURLClient on the base url and builds a real
// EventDispatcher; the other constructor takes any client and dispatcher factory.
TelemetryApi::TelemetryApi(TelemetryApiParams params)
    : TelemetryApi(params, std::make_unique<http::CURLClient>(params.baseUrl, std::wstring()),
                   [](const std::string& url, const http::Headers& headers) {
                       return std::make_unique<analytics::EventDispatcher>(url, headers);
                   }) {}

// makeDispatcher reads baseUrl, and apiKey through getHeaders, so both members must be declared
// before dispatcher to be set by then.
TelemetryApi::TelemetryApi(TelemetryApiParams params, std::unique_ptr<http::IClient> client_,
                           const DispatcherFactory& makeDispatcher)
    : BackendApi(std::move(client_)),
      baseUrl(std::move(params.baseUrl)),
      apiKey(std::move(params.apiKey)),
      anonId(std::move(params.anonId)),
      productId(std::move(params.productId)),
      version(std::move(params.version)),
      sessionId(std::move(params.sessionId)),
      dispatcher(makeDispatcher(baseUrl, TelemetryApi::getHeaders())) {}

// Ends the dispatcher first, before any other member is destroyed, whatever their declaration
// order.
TelemetryApi::~TelemetryApi() {
    dispatcher.reset();
}

// Hands the deadline to the dispatcher, if one was made.
void TelemetryApi::limit(std::chrono::steady_clock::time_point deadline) {
    if (dispatcher) dispatcher->limit(deadline);
}

http::Headers TelemetryApi::getHeaders() {
    return jsonHeaders(apiKey);
}

std::string TelemetryApi::toJson(const telemetry::Event& event) const {
    // The timestamp is taken when the envelope is built, not when the event was created.
    const json envelope = {{"@timestamp", unixTimeMilliseconds()},
                           {"info",
                            {{"type", event.getTypeName()},
                             {"name", event.getName()},
                             {"anonId", anonId},
                             {"productId", productId},
                             {"version", version},
                             {"sessionId", sessionId}}},
                           {"data", event.getData()}};
    // A broken text in an event must not cost the event: bad bytes become U+FFFD.
    return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

void TelemetryApi::send(std::unique_ptr<telemetry::Event> event) {
    // A null event is dropped without a trace.
    if (!event) return;
    dispatcher->enqueue(toJson(*event));
}

void TelemetryApi::sendSync(std::unique_ptr<telemetry::Event> event) {
    if (!event) return;
    std::string body = toJson(*event);
    // Posts to the base url itself (the path is empty); the body is kept so the exception can
    // carry it.
    http::Response response = post(std::string(), body);
    if (!isSuccess(response.status))
        throw RequestException("Request failed", baseUrl, std::move(body), std::move(response.body),
                               response.status);
}

void TelemetryApi::sendDailyPing(json data) {
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Info, "DailyPing", std::move(data)));
}

void TelemetryApi::sendError(std::string_view name, std::string_view reason, json extra) {
    json data = {{"reason", reason}};
    // merge_patch lets extra add keys or replace reason; a null value in extra removes its key.
    if (!extra.empty()) data.merge_patch(extra);
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Error, name, std::move(data)));
}

void TelemetryApi::sendExternal(std::string_view msg, std::string_view reqUrl, std::string_view reqData,
                                std::string_view resBody, std::int32_t resCode) {
    // The status goes out as text, so 404 is sent as "404".
    json data = {{"msg", msg},
                 {"reqUrl", reqUrl},
                 {"reqData", reqData},
                 {"resBody", resBody},
                 {"resCode", std::to_string(resCode)}};
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Error, "External", std::move(data)));
}

void TelemetryApi::sendFirstRun(const InstallInfo& info, const TrackingParams& params) {
    json data = info;
    json matched = params;
    // matchedParams is present only when the tracking parameters serialise to something non-empty.
    if (!matched.empty()) data["matchedParams"] = std::move(matched);
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Info, "FirstRun", std::move(data)));
}

void TelemetryApi::sendEvent(std::string_view name, json data) {
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Info, name, std::move(data)));
}

void TelemetryApi::sendMatchDistribution(std::string_view message, const InstallInfo& info) {
    json data;
    to_json(data, info, false);
    // Set after info is written, so it replaces any "message" key that info produced.
    data["message"] = message;
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Error, "MatchDistribution",
                                            std::move(data)));
}

void TelemetryApi::sendQuit(std::string_view button) {
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Info, "Quit", json{{"button", button}}));
}

void TelemetryApi::sendScreen(std::string_view view) {
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Info, "Screen", json{{"view", view}}));
}

void TelemetryApi::sendWarning(std::string_view name, std::string_view reason) {
    send(std::make_unique<telemetry::Event>(telemetry::EventType::Warning, name, json{{"reason", reason}}));
}

}  // namespace common
