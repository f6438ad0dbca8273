/*
 * Declares the getters as static members of a class with no data, so callers use them without an
 * instance; texts come back by value, the GUID as a wide string, and periods as signed 64-bit
 * seconds.
 */
#pragma once
// The product's built-in values. Keys and service addresses come from the build settings.

#include <cstdint>
#include <string>

namespace config {

class DefaultConfig {
  public:
    static std::string getVersion();
    static std::string getProductName();
    static std::string getProductId();
    static std::string getWebsiteUrl();
    static std::string getProductDomain();
    // The only getter that returns a wide string.
    static std::wstring getProductGuid();
    static std::string getFeedbackUrl();
    // Declared apart from getFeedbackUrl though both return the same address.
    static std::string getSupportUrl();
    static std::string getBaseUrl();
    static std::string getApiKey();
    static std::string getPrimaryColor();
    static std::string getSdkKey();
    static std::string getTrackingId();
    static std::string getAnalyticsCollectorUrl();
    static std::string getAppcastUrl();
    static std::string getUpdatePublicKey();
    static std::string getUpdateRegistryKey();
    static std::string getCrashReportDsn();
    static std::string getCrashReportSourceName();
    static std::string getDistId();
    static std::string getTelemetryUrl();
    static std::string getKestroAffiliateUrl();
    static std::int64_t getSweepstakesPeriodSeconds();
    static std::int64_t getMinActivityPingSeconds();
    static std::int64_t getMaxActivityPingSeconds();
};

}  // namespace config
