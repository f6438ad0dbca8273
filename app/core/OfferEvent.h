#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace app {

enum class OfferEventType : std::uint8_t {
    Shown = 0,
    Clicked = 1,
    Claimed = 2,
    ClaimError = 3,
};

// "OfferShown", "OfferClicked", "OfferClaimed"; "OfferClaimError" for every other value.
std::string offerEventName(OfferEventType type);

// One offer event as the offers engine reports it.
struct OfferEvent {
    OfferEventType type = OfferEventType::Shown;
    // Set when there is a complete user.
    std::optional<std::string> activeUserName;
    std::optional<std::string> activePartnerId;
    std::string offerId;
    // The offer's conversion points, or an error text.
    std::variant<std::monostate, double, std::string> details;
};

}  // namespace app
