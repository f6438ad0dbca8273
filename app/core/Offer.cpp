#include "app/core/Offer.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace app {

namespace {

using nlohmann::json;

std::string text(const json& object, const char* key) {
    return object.at(key).get<std::string>();
}

double amount(const json& object, const char* key) {
    const json& value = object.at(key);
    // get<double> would also take a boolean.
    if (!value.is_number())
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                       &value);
    const double number = value.get<double>();
    if (!std::isfinite(number) || number < 0.0 || number > kMaxOfferAmount)
        throw std::out_of_range(std::string(key) + " out of range: " + value.dump());
    return number;
}

}  // namespace

void from_json(const json& value, Offer& offer) {
    offer.offer_id = text(value, "offer_id");
    offer.product_id = text(value, "product_id");
    offer.company_name = text(value, "company_name");
    offer.logo_url = text(value, "logo_url");
    offer.offer_image_url = text(value, "offer_image_url");
    offer.offer_name = text(value, "offer_name");
    offer.offer_text = text(value, "offer_text");
    offer.offer_url = text(value, "offer_url");
    offer.offer_how_to_url = text(value, "offer_how_to_url");
    offer.action_button_text = text(value, "action_button_text");
    offer.conversion_price = amount(value, "conversion_price");
    offer.conversion_points = amount(value, "conversion_points");
    offer.win_registry_key = text(value.at("validation"), "win_registry_key");
}

}  // namespace app
