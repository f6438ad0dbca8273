#pragma once

#include "app/core/data/ClaimedOffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Partner offers claimed on this machine; an offer can be claimed once. No operation raises.
class IOffersDataStore {
public:
    enum class AddResult {
        Stored,
        AlreadyClaimed,  // the offer id is stored already; the stored claim is unchanged
        Failed,
    };

    virtual ~IOffersDataStore() = default;

    virtual std::vector<ClaimedOffer> getAllClaimedOffers() = 0;
    virtual AddResult addClaimedOffer(ClaimedOffer offer) = 0;
    // The claims without a user.
    virtual std::vector<ClaimedOffer> getDanglingClaimedOffers() = 0;
    // True when the claim is stored and now belongs to the user.
    virtual bool assignDanglingClaimedOffer(std::uint32_t userId, const std::string& offerId) = 0;
    virtual void assignDanglingClaimedOffers(std::uint32_t userId) = 0;
};

}  // namespace app
