#pragma once

#include "app/core/Offer.h"

#include <optional>
#include <vector>

namespace app {

// Source of the partner offers; used on the main thread only.
class IOffersProvider {
  public:
    virtual void fetch() = 0;
    // Absent until a fetch succeeds.
    virtual const std::optional<std::vector<Offer>>& getOffers() const = 0;
    virtual ~IOffersProvider() = default;
};

}  // namespace app
