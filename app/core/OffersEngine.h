#pragma once
// The partner offers for the page and their claims. An offer is credited once, and only when the
// program it advertises is installed (the registry key it names exists). Main thread only.

#include "app/core/ClaimedOfferInfo.h"
#include "app/core/IOffersDataStore.h"
#include "app/core/IOffersProvider.h"
#include "app/core/Offer.h"
#include "app/core/OfferEvent.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

class AppTelemetry;
class BonusEngine;

// What the engine needs of the bonus engine: the current user's point rate and the award of a
// claimed offer's points; tests hand in their own.
struct OfferRewards {
    std::function<double()> pointRate;
    // Stores the award together with alongside (the claim's own row); true when both are stored.
    std::function<bool(const std::string& offerId, double points, const std::function<bool()>& alongside)>
        award;

    static OfferRewards of(std::shared_ptr<BonusEngine> bonusEngine);
};

class OffersEngine {
  public:
    // The store is not owned and outlives the engine.
    OffersEngine(IOffersDataStore* offersStore, std::shared_ptr<IOffersProvider> provider,
                 std::shared_ptr<AppTelemetry> telemetry, std::shared_ptr<BonusEngine> bonusEngine);
    OffersEngine(IOffersDataStore* offersStore, std::shared_ptr<IOffersProvider> provider,
                 std::shared_ptr<AppTelemetry> telemetry, OfferRewards rewards);

    // Offers not claimed yet, points multiplied by the rate; absent when the fetch failed.
    std::optional<std::vector<Offer>> getNewOffers();
    // Claimed offers still offered, points at the current rate; always present.
    std::optional<std::vector<Offer>> getClaimedOffers();
    std::vector<ClaimedOfferInfo> getLoginNotificationInfo() const;

    // Credits the offer to the signed-in user. Raises std::exception with a text for the log when
    // nothing was credited: no signed-in user, unknown offer, program not installed, offer
    // claimed before (also before sign-in), the claim not stored.
    void claim(const std::string& offerId);
    // Keeps the claim without a user until the next sign-in; raises like claim.
    void claimBeforeLogin(const std::string& offerId);
    // Credits the claims kept before sign-in to the signed-in user, each together with its
    // assignment to the user; one that cannot be credited stays kept for the next sign-in. Never
    // raises.
    void claimAfterLogin();
    // The offers the start-up fetch brought (absent when it failed); main thread.
    void takeOffers(const std::optional<std::vector<Offer>>& fetched);

    // With conversion_points multiplied by the rate.
    std::optional<Offer> getOffer(const std::string& offerId);
    void reportOfferEvent(const std::string& offerId, OfferEventType type);
    // As fetched.
    std::optional<Offer> findOffer(const std::string& offerId) const;
    bool isOfferInstalled(const Offer& offer) const;

  private:
    void removeInstalledOffers();
    void sendEvent(OfferEventType type, std::optional<std::string> userName,
                   std::optional<std::string> partnerId, std::string offerId,
                   std::variant<std::monostate, double, std::string> details);

    IOffersDataStore* offersStore;
    std::shared_ptr<IOffersProvider> provider;
    std::shared_ptr<AppTelemetry> telemetry;
    OfferRewards rewards;
    std::vector<ClaimedOfferInfo> loginNotificationInfo;
    std::optional<std::vector<Offer>> offers;
};

// One offer of the page's lists: {"id", "banner", "title", "details", "action_button_text", "url",
// "how_to_url", "conversion_points"}; the other fields are not sent.
void to_json(nlohmann::json& value, const Offer& offer);

}  // namespace app
