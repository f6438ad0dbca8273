#include "common/TrackingParams.h"

#include "common/DistributionMatchResult.h"

namespace common {
namespace {

using nlohmann::json;

constexpr std::pair<const char*, std::string TrackingParams::*> kFields[] = {
    {"campaignId", &TrackingParams::campaignId},   {"subCampaignId", &TrackingParams::subCampaignId},
    {"publisherId", &TrackingParams::publisherId}, {"offerId", &TrackingParams::offerId},
    {"uniqueId", &TrackingParams::uniqueId},       {"postbackId", &TrackingParams::postbackId},
};

void requireObject(const json& value) {
    if (!value.is_object())
        throw json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(),
                                       &value);
}

// A missing key reads as empty; a present one must be a string.
std::string optionalText(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return {};
    return found->get<std::string>();
}

}  // namespace

void from_json(const json& source, TrackingParams& params) {
    requireObject(source);
    TrackingParams read;
    for (const auto& [key, field] : kFields) read.*field = optionalText(source, key);
    params = std::move(read);
}

void to_json(json& target, const TrackingParams& params) {
    json written;
    for (const auto& [key, field] : kFields)
        if (!(params.*field).empty()) written[key] = params.*field;
    target = std::move(written);
}

void from_json(const json& source, DistributionMatchResult& result) {
    requireObject(source);
    DistributionMatchResult read;
    read.distId = source.at("distId").get<std::string>();
    read.installType = optionalText(source, "installType");
    const json& params = source.at("params");
    requireObject(params);
    read.trackingId = optionalText(params, "trackingId");
    read.params = params.get<TrackingParams>();
    result = std::move(read);
}

}  // namespace common
