#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace app {

// A partner offer as the backend's "/offers" lists it. Texts are UTF-8 and stay data: whoever
// puts them into a page inserts them as text.
struct Offer {
    std::string offer_id;
    std::string product_id;
    std::string company_name;
    std::string logo_url;
    std::string offer_image_url;
    std::string offer_name;
    std::string offer_text;
    std::string offer_url;
    std::string offer_how_to_url;
    std::string action_button_text;
    double conversion_price = 0.0;
    double conversion_points = 0.0;
    std::string win_registry_key;  // from "validation"
};

// Larger prices or points than this are refused as corrupt.
inline constexpr double kMaxOfferAmount = 1000000.0;

// Every key is required; texts must be strings, the two amounts numbers within 0 .. kMaxOfferAmount.
// Raises nlohmann::json::exception or std::out_of_range for a reply it refuses.
void from_json(const nlohmann::json& value, Offer& offer);

}  // namespace app
