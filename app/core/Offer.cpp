/*
 * Parses one backend offer from JSON. Every text field is required and must be a string, and the
 * registry key is read from the nested "validation" object. A missing key or a wrong type raises
 * from at() or get. The two amounts must also be finite numbers between 0 and kMaxOfferAmount, and
 * a value outside that range raises std::out_of_range.
 */
#include "app/core/Offer.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace app {

namespace {

using nlohmann::json;

std::string requiredText(const json& object, const char* key) {
    return object.at(key).get<std::string>();
}

double amount(const json& object, const char* key) {
    const json& value = object.at(key);
    // get<double> would also take a boolean.
    if (!value.is_number())
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                       &value);
    const double number = value.get<double>();
    // Both bounds are inclusive, so 0 and 1000000 are accepted while -1 and 1000001 are refused.
    if (!std::isfinite(number) || number < 0.0 || number > kMaxOfferAmount)
        throw std::out_of_range(std::string(key) + " out of range: " + value.dump());
    return number;
}

}  // namespace

void from_json(const json& value, Offer& offer) {
    offer.offer_id = requiredText(value, "offer_id");
    offer.product_id = requiredText(value, "product_id");
    offer.company_name = requiredText(value, "company_name");
    offer.logo_url = requiredText(value, "logo_url");
    offer.offer_image_url = requiredText(value, "offer_image_url");
    offer.offer_name = requiredText(value, "offer_name");
    offer.offer_text = requiredText(value, "offer_text");
    offer.offer_url = requiredText(value, "offer_url");
    offer.offer_how_to_url = requiredText(value, "offer_how_to_url");
    offer.action_button_text = requiredText(value, "action_button_text");
    offer.conversion_price = amount(value, "conversion_price");
    offer.conversion_points = amount(value, "conversion_points");
    // A missing "validation" object raises from at(), just like any other missing key.
    offer.win_registry_key = requiredText(value.at("validation"), "win_registry_key");
}

}  // namespace app
