/*
 * Keeps the product's settings on top of common::AppSettings: the last program version, the time
 * of the last daily report in Unix seconds, a cached JSON configuration and the partner sign-up
 * flag. Every access to these members takes the mutex, so the getters, the setters and the
 * serialize and deserialize overrides each see a whole value. deserialize first puts the version,
 * the report time and the flag back to their defaults and then takes what the JSON holds, so a
 * missing key keeps the default. serialize writes the same keys back and leaves out an empty
 * config.
 */
#include "app/core/Settings.h"

#include "utils/System.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace app {
namespace {

// Whole seconds since the Unix epoch from the system clock, the unit lastDailyReport is kept in.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Any number, the fraction cut off; one beyond 64 bits is refused rather than wrapped.
std::int64_t readUnixSeconds(const nlohmann::json& value) {
    // A value of 1712345678.9 passes the bound, and get<std::int64_t> truncates it to 1712345678.
    // The bound stays below INT64_MAX (about 9.22e18), so that conversion cannot overflow, and the
    // negated test also refuses NaN.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number > -9.2e18 && number < 9.2e18)) throw std::out_of_range("lastDailyReport out of range");
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw std::out_of_range("lastDailyReport out of range");
    }
    return value.get<std::int64_t>();
}

// Null, {} and [] all count as empty, so serialize leaves such a config out of the file.
bool isEmptyContainer(const nlohmann::json& value) {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

}  // namespace

Settings::Settings(const std::wstring& settingsPath) : common::AppSettings(settingsPath) {}

// A save still running reads these members.
Settings::~Settings() {
    waitForPendingSave();
}

void Settings::reset() {
    common::AppSettings::reset();
    setStopped(false);
    std::lock_guard lock(mutex);
    version = "0.0.0";
    lastDailyReport = nowSeconds();
    kestroSignupDone = false;
}

void Settings::deserialize(const nlohmann::json& value) {
    std::lock_guard lock(mutex);
    version = "0.0.0";
    // A file without lastDailyReport counts as reported now, as after reset.
    lastDailyReport = nowSeconds();
    kestroSignupDone = false;
    readKey(value, "v", false, [this](const nlohmann::json& v) { version = v.get<std::string>(); });
    readKey(value, "lastDailyReport", false,
            [this](const nlohmann::json& v) { lastDailyReport = readUnixSeconds(v); });
    readKey(value, "config", false, [this](const nlohmann::json& v) { config = v; });
    readKey(value, "isKestroSignupDone", false,
            [this](const nlohmann::json& v) { kestroSignupDone = v.get<bool>(); });
    // The sign-up notification belongs to the first run only.
    if (!isFirstRun()) kestroSignupDone = true;
}

void Settings::serialize(nlohmann::json& value) const {
    std::lock_guard lock(mutex);
    value["v"] = version;
    value["lastDailyReport"] = lastDailyReport;
    value["isKestroSignupDone"] = kestroSignupDone;
    if (!isEmptyContainer(config)) value["config"] = config;
}

std::string Settings::getVersion() const {
    std::lock_guard lock(mutex);
    return version;
}

void Settings::setVersion(const std::string& value) {
    std::lock_guard lock(mutex);
    version = value;
}

std::int64_t Settings::getLastDailyReport() const {
    std::lock_guard lock(mutex);
    return lastDailyReport;
}

void Settings::setLastDailyReport(std::int64_t unixSeconds) {
    std::lock_guard lock(mutex);
    lastDailyReport = unixSeconds;
}

nlohmann::json Settings::getConfig() const {
    std::lock_guard lock(mutex);
    return config;
}

void Settings::setConfig(nlohmann::json value) {
    std::lock_guard lock(mutex);
    config = std::move(value);
}

bool Settings::isKestroSignupDone() const {
    std::lock_guard lock(mutex);
    return kestroSignupDone;
}

void Settings::setKestroSignupDone(bool done) {
    std::lock_guard lock(mutex);
    kestroSignupDone = done;
}

// Takes no lock: it reads no member and only asks the system.
bool Settings::isGraphicsCardInstalled() const {
    return utils::hasSupportedGpu();
}

}  // namespace app
