#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace app {

// A claim made before sign-in and credited after it, for the page's notification.
struct ClaimedOfferInfo {
    std::string company;
    double points = 0.0;
};

// {"company": ..., "points": ...}
void to_json(nlohmann::json& value, const ClaimedOfferInfo& info);

}  // namespace app
