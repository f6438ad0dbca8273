#pragma once
// The reply of "/dist/match": the distribution and campaign an installation came from.

#include "common/TrackingParams.h"

#include <nlohmann/json.hpp>

#include <string>

namespace common {

struct DistributionMatchResult {
    std::string distId;
    std::string installType;
    // The web-analytics tracking id of the distribution.
    std::string trackingId;
    TrackingParams params;

    bool operator==(const DistributionMatchResult&) const = default;
};

// "distId" (string) and "params" (object) are required; the library's error otherwise.
void from_json(const nlohmann::json& json, DistributionMatchResult& result);

}  // namespace common
