#pragma once
// The campaign parameters of an installation, as the distribution match returns them.

#include <nlohmann/json.hpp>

#include <string>

namespace common {

struct TrackingParams {
    std::string campaignId;
    std::string subCampaignId;
    std::string publisherId;
    std::string offerId;
    std::string uniqueId;
    std::string postbackId;

    bool operator==(const TrackingParams&) const = default;
};

// Each key optional; the value must be an object and every present key a string.
void from_json(const nlohmann::json& json, TrackingParams& params);
// Only the non-empty texts; nothing at all (null) when every one is empty.
void to_json(nlohmann::json& json, const TrackingParams& params);

}  // namespace common
