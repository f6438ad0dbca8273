/*
 * Returns the product's fixed values: some as literals here, the rest from the build settings,
 * with service addresses passed through the settings' address function and keys returned as built.
 * Each call builds a new string; nothing is cached.
 */
#include "common/config/DefaultConfig.h"

#include <orbelin/BuildSettings.h>

namespace config {

std::string DefaultConfig::getVersion() {
    // A literal here, not taken from the build settings.
    return "0.17.0";
}
std::string DefaultConfig::getProductName() {
    return "Orbelin";
}
std::string DefaultConfig::getProductId() {
    return "orbelin";
}
std::string DefaultConfig::getWebsiteUrl() {
    return "https://orbelin.app/";
}
std::string DefaultConfig::getProductDomain() {
    return "orbelin.app";
}
std::wstring DefaultConfig::getProductGuid() {
    // Written without braces.
    return L"6F1C2A4E-93B7-4D0A-B5E8-2C7D9A1F3E60";
}
std::string DefaultConfig::getFeedbackUrl() {
    return "https://forms.orbelin.app/feedback";
}
std::string DefaultConfig::getSupportUrl() {
    // The support address is the feedback address, so changing the feedback getter changes both.
    return getFeedbackUrl();
}
std::string DefaultConfig::getBaseUrl() {
    return orbelin::build::address(orbelin::build::kBackendBaseUrl);
}
std::string DefaultConfig::getApiKey() {
    return orbelin::build::kBackendApiKey;
}
std::string DefaultConfig::getPrimaryColor() {
    // A hex colour in #rrggbb form.
    return "#5d45dc";
}
std::string DefaultConfig::getSdkKey() {
    return orbelin::build::kTolvaneSdkKey;
}
std::string DefaultConfig::getTrackingId() {
    return orbelin::build::kAnalyticsTrackingId;
}
std::string DefaultConfig::getAnalyticsCollectorUrl() {
    return orbelin::build::address(orbelin::build::kAnalyticsCollectorUrl);
}
std::string DefaultConfig::getAppcastUrl() {
    return orbelin::build::address(orbelin::build::kAppcastUrl);
}
std::string DefaultConfig::getUpdatePublicKey() {
    return orbelin::build::kUpdatePublicKey;
}
std::string DefaultConfig::getUpdateRegistryKey() {
    // A key path with escaped backslashes; the root key is not chosen here.
    return "Software\\Orbelin\\Update";
}
std::string DefaultConfig::getCrashReportDsn() {
    return orbelin::build::address(orbelin::build::kCrashReportDsn);
}
std::string DefaultConfig::getCrashReportSourceName() {
    // Follows the product name.
    return getProductName();
}
std::string DefaultConfig::getDistId() {
    return "default";
}
std::string DefaultConfig::getTelemetryUrl() {
    return orbelin::build::address(orbelin::build::kTelemetryUrl);
}
std::string DefaultConfig::getKestroAffiliateUrl() {
    // The "{}" placeholder is returned as it stands, unformatted.
    return "https://app.kestro.example/aff?p=1024&o=2048&x={}";
}
std::int64_t DefaultConfig::getSweepstakesPeriodSeconds() {
    return orbelin::build::kSweepstakesPeriodSeconds;
}
std::int64_t DefaultConfig::getMinActivityPingSeconds() {
    // The least ping interval in seconds; it stays below the most, 3840.
    return 60;
}
std::int64_t DefaultConfig::getMaxActivityPingSeconds() {
    return 3840;
}

}  // namespace config
