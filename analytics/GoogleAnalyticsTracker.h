#pragma once

#include "analytics/AnalyticsTracker.h"

#include <functional>
#include <string>

namespace analytics {

// Measurement Protocol v1 hits, posted as text to the collector's "/collect".
class GoogleAnalyticsTracker : public AnalyticsTracker {
  public:
    using UserAgentSource = std::function<std::string()>;

    struct Options {
        // Scheme and host of the collector; "/collect" is added.
        std::string collectorUrl;
        // Asked once when the system versions give no user agent; this layer has no browser of
        // its own, so the application hands in its browser component's user agent.
        UserAgentSource systemUserAgent;
        // Empty: buildUserAgent().
        UserAgentSource userAgent;
        DispatchOptions dispatch;
    };

    // The collector of the build settings and no system user agent.
    GoogleAnalyticsTracker(std::string clientId, std::string trackingId, std::string protocolVersion);
    GoogleAnalyticsTracker(std::string clientId, std::string trackingId, std::string protocolVersion,
                           Options options);

    void track(std::shared_ptr<Event> event) override;

    const std::string& getUserAgent() const { return userAgent; }

    // name=value pairs joined by "&", values percent-encoded (only unreserved characters stay).
    static std::string buildPayload(const Parameters& parameters);
    static std::string defaultCollectorUrl();

  private:
    std::string clientId;
    std::string trackingId;
    std::string protocolVersion;
    std::string userAgent;
};

}  // namespace analytics
