/*
 * Implements the configuration getters by forwarding to Config's static functions or by deriving
 * values from them. Wide forms convert the narrow values, and file paths are built under the data
 * folder, which is the application-data folder plus the product name. applyDistributionMatch,
 * serialize, deserialize and loadPartners stay pure, so a further derived class must supply them.
 * The crash-dump folder sits behind a shared_ptr, so copies of an adapter settle on the same
 * folder.
 */
#pragma once
// The framework layer of the configuration: the product's built-in values of Config, and what
// does not depend on the product (environment, wide forms, data folder and its files, crash
// reporting's folder and handler, secondary colour, consent).

#include "common/CrashDumpFolder.h"
#include "common/IConfigurationProvider.h"
#include "common/PrivateDirectories.h"
#include "utils/Paths.h"
#include "utils/Text.h"

#include <memory>
#include <string>
#include <string_view>

namespace common {

template <typename Config>
class DefaultConfigAdapter : public IConfigurationProvider {
  public:
    std::string getEnvironment() const override { return "prod"; }
    std::string getVersion() const override { return Config::getVersion(); }
    // The wide form is converted from the UTF-8 value returned by getVersion.
    std::wstring getVersionW() const override { return utils::toWide(std::string_view(getVersion())); }
    std::string getProductName() const override { return Config::getProductName(); }
    std::wstring getProductNameW() const override {
        return utils::toWide(std::string_view(getProductName()));
    }
    std::string getWebsiteUrl() const override { return Config::getWebsiteUrl(); }
    std::wstring getProductGuid() const override { return Config::getProductGuid(); }
    std::string getProductId() const override { return Config::getProductId(); }
    std::string getFeedbackUrl() const override { return Config::getFeedbackUrl(); }
    std::string getSupportUrl() const override { return Config::getSupportUrl(); }
    std::wstring getModulePath() const override { return utils::pathToWide(utils::GetModulePath()); }
    // The product name becomes the folder name, e.g. <app data>/<ProductName>; it goes through the
    // wide form on its way into a path.
    std::wstring getDataPath() const override {
        return utils::pathToWide(utils::GetAppDataPath() / utils::fromWide(getProductNameW()));
    }
    std::wstring getSettingsPath() const override { return inDataFolder("config.dat"); }
    // In the user's state folder; in the data folder where that can't be made.
    std::wstring getLogPath() const override {
        const auto state = utils::GetProgramFolder(utils::KnownFolder::State);
        return state.empty() ? inDataFolder("log.txt") : utils::pathToWide(state / "log.txt");
    }
    std::string getBaseUrl() const override { return Config::getBaseUrl(); }
    std::string getApiKey() const override { return Config::getApiKey(); }
    std::string getPrimaryColor() const override { return Config::getPrimaryColor(); }
    std::string getSecondaryColor() const override { return "#d1d3d9"; }
    std::string getSdkKey() const override { return Config::getSdkKey(); }
    std::string getTrackingId() const override { return Config::getTrackingId(); }
    std::string getAppcastUrl() const override { return Config::getAppcastUrl(); }
    std::string getUpdatePublicKey() const override { return Config::getUpdatePublicKey(); }
    std::string getUpdateRegistryKey() const override { return Config::getUpdateRegistryKey(); }
    // Consent is on unless a subclass overrides this; GlobalInit passes the value to the crash
    // reporter.
    bool isCrashReportConsentGiven() const override { return true; }
    std::wstring getCrashDumpPath() const override {
        // The first call's data path fixes the folder, because CrashDumpFolder runs this lambda
        // only once; later changes to getDataPath don't move it. The method can stay const because
        // only the pointed-to object changes.
        return utils::pathToWide(
            crashDumps->get([this] { return utils::fromWide(getDataPath()) / "crashdumps"; }));
    }
    std::wstring getCrashHandlerPath() const override {
        return siblingPath(getModulePath(), L"crashpad_handler");
    }
    std::string getCrashReportDsn() const override { return Config::getCrashReportDsn(); }
    std::string getCrashReportSourceName() const override { return Config::getCrashReportSourceName(); }
    std::string getDistId() const override { return Config::getDistId(); }

  protected:
    // Joins name onto the data folder, e.g. "config.dat" gives <data folder>/config.dat.
    std::wstring inDataFolder(std::string_view name) const {
        return utils::pathToWide(utils::fromWide(getDataPath()) / name);
    }

  private:
    // The fallback folder inside the temporary folder is named "<productId>-crashdumps".
    std::shared_ptr<CrashDumpFolder> crashDumps =
        std::make_shared<CrashDumpFolder>(Config::getProductId() + "-crashdumps");
};

}  // namespace common
