#pragma once
// The remote configuration record ("/apps/config"), also kept in the settings in a shorter form.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace app {

struct AppConfig {
    std::string distId = "default";
    std::string tolvaneSdkKey;
    std::string baseUrl;
    std::string apiKey;
    std::string appCastUrl;
    std::string version;
    std::string downloadUrl;
    std::string sentryDsn;
    std::string sentrySourceName;
    std::int64_t minActivityPing = 0;
    std::int64_t maxActivityPing = 0;
    std::string defaultPartnerId;

    bool operator==(const AppConfig&) const = default;
};

// Raises the library's error when a required key is missing or a value has the wrong type.
void from_json(const nlohmann::json& json, AppConfig& config);
// The cached form: without the update version, the download address and the ping bounds.
void to_json(nlohmann::json& json, const AppConfig& config);

}  // namespace app
