/*
 * Declares the abstract interface the program reads its configuration through. Every getter is
 * const. Only applyDistributionMatch, deserialize and loadPartners may change state.
 * DefaultConfigAdapter implements the getters and leaves those three, plus serialize, to a further
 * derived class.
 */
#pragma once
// The one source of identity values, service addresses, keys, file locations and colours.
// Narrow texts are UTF-8, wide texts are paths and display texts.

#include <nlohmann/json.hpp>

#include <string>

namespace common {

// A forward declaration is enough because the result is only passed by reference.
struct DistributionMatchResult;

class IConfigurationProvider {
  public:
    // The destructor is virtual so that deleting through this interface destroys the whole derived
    // object.
    virtual ~IConfigurationProvider() = default;

    virtual std::string getEnvironment() const = 0;
    virtual std::string getVersion() const = 0;
    virtual std::wstring getVersionW() const = 0;
    virtual std::string getProductName() const = 0;
    virtual std::wstring getProductNameW() const = 0;
    virtual std::string getWebsiteUrl() const = 0;
    virtual std::wstring getProductGuid() const = 0;
    virtual std::string getProductId() const = 0;
    virtual std::string getFeedbackUrl() const = 0;
    virtual std::string getSupportUrl() const = 0;
    virtual std::wstring getModulePath() const = 0;
    // In DefaultConfigAdapter this is the base of the settings file, the fallback log and the
    // crash-dump folder.
    virtual std::wstring getDataPath() const = 0;
    virtual std::wstring getSettingsPath() const = 0;
    virtual std::wstring getLogPath() const = 0;
    virtual std::string getBaseUrl() const = 0;
    virtual std::string getApiKey() const = 0;
    virtual std::string getPrimaryColor() const = 0;
    virtual std::string getSecondaryColor() const = 0;
    virtual std::string getSdkKey() const = 0;
    virtual std::string getTrackingId() const = 0;
    virtual std::string getAppcastUrl() const = 0;
    virtual std::string getUpdatePublicKey() const = 0;
    virtual std::string getUpdateRegistryKey() const = 0;
    // GlobalInit reads this once into the crash reporter, and later initialize calls keep that
    // first choice.
    virtual bool isCrashReportConsentGiven() const = 0;
    virtual std::wstring getCrashDumpPath() const = 0;
    virtual std::wstring getCrashHandlerPath() const = 0;
    virtual std::string getCrashReportDsn() const = 0;
    virtual std::string getCrashReportSourceName() const = 0;
    virtual void applyDistributionMatch(const DistributionMatchResult& result) = 0;
    virtual nlohmann::json serialize() const = 0;
    virtual void deserialize(const nlohmann::json& value) = 0;
    virtual std::string getDistId() const = 0;
    virtual void loadPartners() = 0;
};

}  // namespace common
