#pragma once
// The product's configuration: the remote layer over the built-in values, the built-in partners
// and the product's own accessors.

#include "app/core/AchievementType.h"
#include "app/core/AppConfig.h"
#include "app/core/data/Partner.h"
#include "common/ActivityPingBound.h"
#include "common/RemoteConfigurationProvider.h"
#include "common/TrackingParams.h"
#include "common/config/DefaultConfig.h"

#include <chrono>
#include <string>
#include <vector>

namespace app {

class ConfigurationProvider : public common::RemoteConfigurationProvider<AppConfig, config::DefaultConfig> {
  public:
    // Runs only from a successful fetch: a start whose fetch fails has no partners.
    void loadPartners() override;

    // The mail domain of the sweepstakes user ids.
    std::string getProductDomain() const;
    std::wstring getDatabasePath() const;
    std::string getDefaultPartnerId() const;
    std::string getFaqUrl() const;
    std::string getTermsUrl() const;
    std::string getPrivacyPolicyUrl() const;
    const std::vector<data::Partner>& getPartners() const { return partners; }
    std::chrono::seconds getSweepstakesPeriod() const;
    // Built in; a remote base URL does not move it.
    std::string getTelemetryUrl() const;
    // The affiliate link for userName, percent-encoded into its query.
    std::string getKestroAffiliateUrl(const std::string& userName) const;
    const common::TrackingParams& getTrackingParams() const { return trackingParameters(); }
    // Remote bounds of 0 or less fall back to the built-in ones.
    std::chrono::milliseconds getMinActivityPing() const;
    std::chrono::milliseconds getMaxActivityPing() const;
    std::string getDownloadUrl() const;
    // A download address and a version above the running one.
    bool isUpdateAvailable() const;
    // -1.0 for kinds without a base value.
    double getAchievementValue(AchievementType type) const;

  protected:
    // Addresses that are not https are refused, with a record: keys and reports never travel in
    // clear text, whatever the remote configuration or its cached copy says.
    void screen(AppConfig& record) const override;

  private:
    std::chrono::milliseconds pingBound(std::int64_t AppConfig::*field, common::PingBound which) const;

    std::vector<data::Partner> partners;
};

}  // namespace app
