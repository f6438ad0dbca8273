/*
 * Reads and writes AppConfig as JSON. from_json fills a fresh record and assigns it only at the
 * end, so a thrown error leaves the caller's config unchanged. distId and the config object are
 * required. Optional sections and texts default to empty, and ping bounds default to zero. to_json
 * writes the shorter cached form, leaving out empty texts and sections.
 */
#include "app/core/AppConfig.h"

#include "platform/log/Log.h"

#include <cmath>
#include <limits>

namespace app {
namespace {

using nlohmann::json;

// at throws when the key is missing; a present non-object raises type_error 302 like the library's
// own getters.
const json& requireObject(const json& parent, const char* key) {
    const json& value = parent.at(key);
    if (!value.is_object())
        throw json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(),
                                       &value);
    return value;
}

// An optional object: null when absent, the library's type error when not an object.
const json* optionalObject(const json& parent, const char* key) {
    if (!parent.contains(key)) return nullptr;
    return &requireObject(parent, key);
}

std::string textOrEmpty(const json& object, const char* key) {
    // The default applies only to a missing key; a present value that isn't a string raises the
    // library's type error.
    return object.value(key, std::string());
}

bool fitsInt32(const json& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    // Unsigned values can only be too large: 2147483648 fails, 2147483647 passes.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high);
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
    if (value.is_number_float()) {
        // A float is cut first, so 2147483647.9 counts as in range and reads as 2147483647.
        const double cut = std::trunc(value.get<double>());
        return cut >= low && cut <= high;
    }
    // Any other type passes here, so a string or null reaches get and raises the library's type
    // error instead of reading as zero.
    return true;
}

// A 32-bit number of seconds; a fraction is cut toward zero, a flag gives 1 or 0. A number beyond
// 32 bits counts as not configured instead of wrapping.
std::int64_t seconds(const json& object, const char* key) {
    if (!object.contains(key)) return 0;
    const json& value = object.at(key);
    if (!fitsInt32(value)) {
        LOG_WARNING << "Ignoring out-of-range " << key;
        return 0;
    }
    return value.get<std::int32_t>();
}

void setIfNotEmpty(json& object, const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
}

}  // namespace

void from_json(const json& source, AppConfig& config) {
    AppConfig read;
    read.distId = source.at("distId").get<std::string>();
    const json& body = requireObject(source, "config");
    read.tolvaneSdkKey = textOrEmpty(body, "tolvaneSdkKey");
    if (const json* api = optionalObject(body, "api")) {
        read.baseUrl = textOrEmpty(*api, "baseUrl");
        read.apiKey = textOrEmpty(*api, "apiKey");
    }
    if (const json* update = optionalObject(body, "update")) {
        read.appCastUrl = textOrEmpty(*update, "appCastUrl");
        read.version = textOrEmpty(*update, "version");
        read.downloadUrl = textOrEmpty(*update, "downloadUrl");
    }
    if (const json* extra = optionalObject(body, "extra")) {
        read.sentryDsn = textOrEmpty(*extra, "sentryDsn");
        read.sentrySourceName = textOrEmpty(*extra, "sentrySourceName");
        read.defaultPartnerId = textOrEmpty(*extra, "defaultPartnerId");
    }
    read.minActivityPing = seconds(body, "minActivityPing");
    read.maxActivityPing = seconds(body, "maxActivityPing");
    config = std::move(read);
}

void to_json(json& target, const AppConfig& config) {
    json body = json::object();
    // Written even when empty, unlike the section texts below.
    body["tolvaneSdkKey"] = config.tolvaneSdkKey;
    json api = json::object();
    setIfNotEmpty(api, "baseUrl", config.baseUrl);
    setIfNotEmpty(api, "apiKey", config.apiKey);
    if (!api.empty()) body["api"] = std::move(api);
    json update = json::object();
    setIfNotEmpty(update, "appCastUrl", config.appCastUrl);
    if (!update.empty()) body["update"] = std::move(update);
    json extra = json::object();
    setIfNotEmpty(extra, "sentryDsn", config.sentryDsn);
    setIfNotEmpty(extra, "sentrySourceName", config.sentrySourceName);
    setIfNotEmpty(extra, "defaultPartnerId", config.defaultPartnerId);
    if (!extra.empty()) body["extra"] = std::move(extra);
    // Reading this back gives an empty version and download address and zero ping bounds, so a
    // record with those set won't compare equal after a round trip.
    target = json{{"distId", config.distId}, {"config", std::move(body)}};
}

}  // namespace app
