/*
 * Builds the product's configuration on top of the generic remote provider. Accessors either
 * prefer the remote value through remoteOr or return built-in DefaultConfig values directly.
 * screen blanks remote addresses that are not https. loadPartners adds the built-in partners, with
 * their default mark taken from getDefaultPartnerId at the time of the call. The activity-ping
 * bounds turn remote seconds into milliseconds and pass them through common::activityPingBound. An
 * update is reported only when the remote record carries both a download address and a newer
 * version.
 */
#include "app/core/ConfigurationProvider.h"

#include "app/core/AchievementValues.h"
#include "app/core/BuiltInPartners.h"
#include "platform/log/Log.h"
#include "utils/Text.h"

#include <Poco/URI.h>
#include <fmt/format.h>

#include <limits>
#include <utility>

namespace app {

void ConfigurationProvider::loadPartners() {
    const std::string defaultPartnerId = getDefaultPartnerId();
    // Partners are appended to the list without clearing it first.
    for (auto& partner : builtInPartners(defaultPartnerId)) partners.push_back(std::move(partner));
}

void ConfigurationProvider::screen(AppConfig& record) const {
    // Each pair holds a pointer to a member, so record.*&AppConfig::baseUrl names record.baseUrl.
    // This lets a single loop screen all four fields.
    const std::pair<const char*, std::string AppConfig::*> addresses[] = {
        {"api.baseUrl", &AppConfig::baseUrl},
        {"update.appCastUrl", &AppConfig::appCastUrl},
        {"update.downloadUrl", &AppConfig::downloadUrl},
        {"extra.sentryDsn", &AppConfig::sentryDsn},
    };
    for (const auto& [name, field] : addresses) {
        std::string& value = record.*field;
        // An empty value means the remote side gave nothing and passes unchanged. Clearing a
        // refused value gives it that same empty state.
        if (value.empty() || utils::isHttpsUrl(value)) continue;
        // The value itself stays out of the record: a DSN carries its key.
        LOG_WARNING << "Refused the remote configuration's " << name
                    << ": not an https address; the built-in value stays";
        value.clear();
    }
}

std::string ConfigurationProvider::getProductDomain() const {
    return config::DefaultConfig::getProductDomain();
}

std::wstring ConfigurationProvider::getDatabasePath() const {
    return inDataFolder("data.db");
}

std::string ConfigurationProvider::getDefaultPartnerId() const {
    return remoteOr(&AppConfig::defaultPartnerId, firstBuiltInPartnerId());
}

std::string ConfigurationProvider::getFaqUrl() const {
    // Nothing is inserted between the parts, so the website URL has to end with "/" for "faq" to
    // form a path.
    return getWebsiteUrl() + "faq";
}

std::string ConfigurationProvider::getTermsUrl() const {
    return getWebsiteUrl() + "terms";
}

std::string ConfigurationProvider::getPrivacyPolicyUrl() const {
    return getWebsiteUrl() + "privacy-policy";
}

std::chrono::seconds ConfigurationProvider::getSweepstakesPeriod() const {
    return std::chrono::seconds(config::DefaultConfig::getSweepstakesPeriodSeconds());
}

std::string ConfigurationProvider::getTelemetryUrl() const {
    return config::DefaultConfig::getTelemetryUrl();
}

std::string ConfigurationProvider::getKestroAffiliateUrl(const std::string& userName) const {
    std::string encoded;
    // The listed reserved characters are encoded on top of those Poco always encodes, so "a&b"
    // becomes "a%26b" and cannot break the query apart.
    Poco::URI::encode(userName, "!#$&'()*+,/:;=?@[]", encoded);
    // The configured URL is a format string checked only at run time, and its {} receives the
    // encoded name. A malformed string makes fmt throw fmt::format_error.
    return fmt::format(fmt::runtime(config::DefaultConfig::getKestroAffiliateUrl()), encoded);
}

std::chrono::milliseconds ConfigurationProvider::pingBound(std::int64_t AppConfig::*field,
                                                           common::PingBound which) const {
    const auto& remote = remoteConfig();
    // This is the largest number of seconds that still fits in int64 milliseconds after
    // multiplying by 1000.
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    // Without a remote record the value is 0, which activityPingBound treats like any refused
    // value and replaces with the built-in bound. For example, 30 s gives 30000 ms, while 10^17 s
    // exceeds kMaxSeconds and becomes -1.
    const std::int64_t seconds = remote ? (*remote).*field : 0;
    // Seconds that do not fit in milliseconds count as refused, as those of 0 or less do.
    const std::int64_t milliseconds = seconds > kMaxSeconds ? -1 : seconds * 1000;
    return std::chrono::milliseconds(
        common::activityPingBound(which, milliseconds, std::numeric_limits<std::int64_t>::max()));
}

std::chrono::milliseconds ConfigurationProvider::getMinActivityPing() const {
    return pingBound(&AppConfig::minActivityPing, common::PingBound::minimum);
}

std::chrono::milliseconds ConfigurationProvider::getMaxActivityPing() const {
    return pingBound(&AppConfig::maxActivityPing, common::PingBound::maximum);
}

std::string ConfigurationProvider::getDownloadUrl() const {
    return remoteOr(&AppConfig::downloadUrl, std::string());
}

bool ConfigurationProvider::isUpdateAvailable() const {
    const auto& remote = remoteConfig();
    // The -1 result means the running version is lower than the remote one. Both the remote
    // version and the download address must be non-empty.
    return remote && !remote->downloadUrl.empty() && !remote->version.empty() &&
           utils::compareVersions(getVersion(), remote->version) == -1;
}

double ConfigurationProvider::getAchievementValue(AchievementType type) const {
    // achievementBaseValue answers an optional. A kind without a value is logged and answered with
    // -1.0.
    if (const auto value = achievementBaseValue(type)) return *value;
    LOG_DEBUG << "Unexpected AchievementType value: " << static_cast<int>(type);
    return -1.0;
}

}  // namespace app
