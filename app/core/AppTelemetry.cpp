/*
 * Extends the common telemetry API with points postbacks and offer events. postbackData merges the
 * extra fields, then a locked copy of the tracking parameters, and sets the fixed postback fields
 * last so neither source overrides them. postPostback sends the data as a "PostbackRequest" action
 * with an idempotency key. sendPostbackEvent throws a RequestException unless the attempt counts
 * as taken.
 */
#include "app/core/AppTelemetry.h"

#include "common/RequestException.h"
#include "common/TelemetryUtils.h"
#include "platform/log/Log.h"
#include "utils/System.h"
#include "utils/Text.h"

#include <exception>
#include <utility>

namespace app {

using nlohmann::json;

namespace {

constexpr std::string_view kKestroPartnerWord = "kestro";

}  // namespace

std::string makeKestroUserName(std::string_view machineGuid) {
    const auto parts = utils::split(machineGuid, "-");
    if (parts.empty()) return std::string();
    // The first dash-separated group has its first three characters replaced by the first three of
    // the partner word. "1a2b3c4d" gives "kesb3c4d", and a group shorter than three is replaced
    // whole.
    std::string name = parts.front();
    name.replace(0, 3, kKestroPartnerWord.substr(0, 3));
    return name;
}

AppTelemetry::AppTelemetry(common::TelemetryApiParams params) : common::TelemetryApi(std::move(params)) {}

AppTelemetry::AppTelemetry(common::TelemetryApiParams params, std::unique_ptr<http::IClient> client,
                           const DispatcherFactory& makeDispatcher)
    : common::TelemetryApi(std::move(params), std::move(client), makeDispatcher) {}

AppTelemetry::~AppTelemetry() = default;

void AppTelemetry::setTrackingParams(const common::TrackingParams& params) {
    // Self-assignment is skipped before locking; otherwise the copy happens under trackingMutex,
    // which postbackData also takes.
    if (&params == &trackingParams) return;
    std::lock_guard lock(trackingMutex);
    trackingParams = params;
}

json AppTelemetry::postbackData(const std::string& configId, const std::string& userId, double points,
                                const std::string& reason, json extra, std::int64_t t) const {
    common::TrackingParams tracking;
    {
        std::lock_guard lock(trackingMutex);
        tracking = trackingParams;
    }
    json data;
    try {
        if (!extra.empty()) data.update(extra);
        const json trackingJson = tracking;
        if (!trackingJson.empty()) {
            data.update(trackingJson);
            // uniqueId is dropped only for this publisher, when the user id equals the one derived
            // from this machine's GUID.
            if (tracking.publisherId == kKestroPartnerWord &&
                userId == makeKestroUserName(utils::getMachineGuid()))
                data.erase("uniqueId");
        }
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to serialize postback params: " << e.what();
    }
    // With nothing merged, data is still null; it becomes an empty object so the postback always
    // sends an object.
    if (!data.is_object()) data = json::object();
    data["configId"] = configId;
    // The first 16 hex characters of the SHA-256 of the user id followed by the time; user "u1" at
    // t = 42 hashes "u142".
    data["transactionId"] = common::sha256Hex(userId + std::to_string(t)).substr(0, 16);
    data["userId"] = userId;
    data["points"] = points;
    data["reason"] = reason;
    return data;
}

PostAttempt AppTelemetry::postPostback(json data, const std::string& idempotencyKey) {
    const telemetry::Event event(telemetry::EventType::Action, "PostbackRequest", std::move(data));
    std::string body = toJson(event);
    http::Response response =
        client->post(std::string(), body, withIdempotencyKey(getHeaders(), idempotencyKey));
    return PostAttempt{std::move(response), client->getBaseUrl(), std::move(body), "Request failed"};
}

void AppTelemetry::sendPostbackEvent(const std::string& configId, const std::string& userId, double points,
                                     const std::string& reason, json extra) {
    const std::int64_t t = common::unixTimeMilliseconds();
    const PostAttempt attempt =
        postPostback(postbackData(configId, userId, points, reason, std::move(extra), t));
    if (attempt.outcome() != PostAttempt::Outcome::Taken)
        throw common::RequestException(attempt.message, attempt.url, attempt.requestBody,
                                       attempt.response.body, attempt.response.status);
}

json AppTelemetry::offerEventData(const OfferEvent& event) {
    json data = json::object();
    if (event.activeUserName) data["activeUserName"] = *event.activeUserName;
    if (event.activePartnerId) data["activePartnerId"] = *event.activePartnerId;
    data["offerId"] = event.offerId;
    // Points become conversionPoints and an error text becomes error; any other details
    // alternative adds neither.
    if (const double* points = std::get_if<double>(&event.details)) data["conversionPoints"] = *points;
    if (const std::string* error = std::get_if<std::string>(&event.details)) data["error"] = *error;
    return data;
}

void AppTelemetry::sendOfferEvent(OfferEvent event) {
    sendEvent(offerEventName(event.type), offerEventData(event));
}

}  // namespace app
