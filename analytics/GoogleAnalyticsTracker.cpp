/*
 * Turns Event objects into Measurement Protocol hits. track takes an event's parameters and adds
 * the protocol version, tracking id, client id and, when known, the user agent. It then hands the
 * encoded text to the base tracker's queue. The user agent is chosen once at construction by
 * chooseUserAgent, and the collector address comes from the build settings unless Options gives
 * one.
 */
#include "analytics/GoogleAnalyticsTracker.h"

#include "analytics/UserAgent.h"

#include <orbelin/BuildSettings.h>

#include <Poco/URI.h>

namespace analytics {

namespace {

std::string chooseUserAgent(const GoogleAnalyticsTracker::Options& options) {
    // A caller-given source replaces buildUserAgent; the system source is asked only when that
    // result is empty.
    std::string result = options.userAgent ? options.userAgent() : buildUserAgent();
    if (result.empty() && options.systemUserAgent) result = options.systemUserAgent();
    return result;
}

}  // namespace

std::string GoogleAnalyticsTracker::defaultCollectorUrl() {
    return orbelin::build::address(orbelin::build::kAnalyticsCollectorUrl);
}

GoogleAnalyticsTracker::GoogleAnalyticsTracker(std::string clientId_, std::string trackingId_,
                                               std::string protocolVersion_)
    : GoogleAnalyticsTracker(std::move(clientId_), std::move(trackingId_), std::move(protocolVersion_),
                             Options{defaultCollectorUrl(), {}, {}, {}}) {}

GoogleAnalyticsTracker::GoogleAnalyticsTracker(std::string clientId_, std::string trackingId_,
                                               std::string protocolVersion_, Options options)
    : AnalyticsTracker(options.collectorUrl + "/collect", http::Headers{{"Content-Type", "text/plain"}},
                       std::move(options.dispatch)),
      clientId(std::move(clientId_)),
      trackingId(std::move(trackingId_)),
      protocolVersion(std::move(protocolVersion_)),
      userAgent(chooseUserAgent(options)) {}

void GoogleAnalyticsTracker::track(std::shared_ptr<Event> event) {
    if (!event) return;
    Parameters parameters = event->getParameters();
    // Set after the event's own parameters, so these keys override any the event gave.
    parameters["v"] = protocolVersion;
    parameters["tid"] = trackingId;
    parameters["cid"] = clientId;
    if (!userAgent.empty()) parameters["ua"] = userAgent;
    enqueue(buildPayload(parameters));
}

std::string GoogleAnalyticsTracker::buildPayload(const Parameters& parameters) {
    // Poco keeps some sub-delimiters unless they are named; a query component keeps only the
    // unreserved characters.
    static const std::string reserved = "!#$&'()*+,/:;=?@[]";
    std::string payload;
    // Pairs come in the unordered map's order, which is unspecified; a pair with an empty name is
    // skipped with its value.
    for (const auto& [name, value] : parameters) {
        if (name.empty()) continue;
        if (!payload.empty()) payload += '&';
        payload += name;
        payload += '=';
        Poco::URI::encode(value, reserved, payload);
    }
    return payload;
}

}  // namespace analytics
