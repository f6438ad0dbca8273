/*
 * Maps each offer event type to its event name; any value other than the three named ones gives
 * "OfferClaimError".
 */
#include "app/core/OfferEvent.h"

namespace app {

std::string offerEventName(OfferEventType type) {
    switch (type) {
        case OfferEventType::Shown:
            return "OfferShown";
        case OfferEventType::Clicked:
            return "OfferClicked";
        case OfferEventType::Claimed:
            return "OfferClaimed";
        default:
            return "OfferClaimError";
    }
}

}  // namespace app
