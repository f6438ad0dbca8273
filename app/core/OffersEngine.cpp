/*
 * Holds the fetched partner offers and turns them into the page's lists and claims. The list comes
 * from the provider at construction and from takeOffers later, and each time unclaimed offers
 * whose program is already installed are dropped. Points shown are the fetched conversion points
 * times the bonus engine's current rate. A signed-in user's claim is stored only inside the award
 * call, so claim and credit land together. A claim made before sign-in is stored without a user;
 * claimAfterLogin later credits it and collects the login notification, and telemetry, when
 * present, hears of each outcome.
 */
#include "app/core/OffersEngine.h"

#include "app/core/AppTelemetry.h"
#include "app/core/BonusEngine.h"
#include "app/core/UsersManager.h"
#include "platform/log/Log.h"
#include "utils/registry/RegKey.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace app {
namespace {

// Linear search by Id; one match is enough, so duplicate claims change nothing.
bool isClaimed(const std::vector<ClaimedOffer>& claims, const std::string& offerId) {
    return std::any_of(claims.begin(), claims.end(),
                       [&](const ClaimedOffer& claim) { return claim.Id == offerId; });
}

}  // namespace

void to_json(nlohmann::json& value, const ClaimedOfferInfo& info) {
    value = nlohmann::json{{"company", info.company}, {"points", info.points}};
}

void to_json(nlohmann::json& value, const Offer& offer) {
    value = nlohmann::json{{"id", offer.offer_id},
                           {"banner", offer.logo_url},
                           {"title", offer.offer_name},
                           {"details", offer.offer_text},
                           {"action_button_text", offer.action_button_text},
                           {"url", offer.offer_url},
                           {"how_to_url", offer.offer_how_to_url},
                           {"conversion_points", offer.conversion_points}};
}

// Each lambda holds its own copy of the shared pointer, so the bonus engine lives as long as the
// returned rewards; a null engine is refused here rather than at the first call.
OfferRewards OfferRewards::of(std::shared_ptr<BonusEngine> bonusEngine) {
    if (!bonusEngine) throw std::invalid_argument("No bonus engine");
    return OfferRewards{
        [bonusEngine] { return bonusEngine->getPointRate(); },
        [bonusEngine](const std::string& offerId, double points, const std::function<bool()>& alongside) {
            return bonusEngine->awardOfferPoints(offerId, points, alongside);
        }};
}

OffersEngine::OffersEngine(IOffersDataStore* offersStore_, std::shared_ptr<IOffersProvider> provider_,
                           std::shared_ptr<AppTelemetry> telemetry_, std::shared_ptr<BonusEngine> bonusEngine)
    : OffersEngine(offersStore_, std::move(provider_), std::move(telemetry_),
                   OfferRewards::of(std::move(bonusEngine))) {}

OffersEngine::OffersEngine(IOffersDataStore* offersStore_, std::shared_ptr<IOffersProvider> provider_,
                           std::shared_ptr<AppTelemetry> telemetry_, OfferRewards rewards_)
    : offersStore(offersStore_),
      provider(std::move(provider_)),
      telemetry(std::move(telemetry_)),
      rewards(std::move(rewards_)) {
    // Provider and telemetry may be null; the store and both reward functions may not, since every
    // claim path calls them without a check.
    if (!offersStore || !rewards.pointRate || !rewards.award)
        throw std::invalid_argument("No offers store or rewards");
    // getOffers returns a reference, so both calls read the same list; with no provider or no list
    // the engine starts with no offers, and getNewOffers reports that as absent.
    if (provider && provider->getOffers()) offers = *provider->getOffers();
    // Runs before any list is handed out, so the page never sees an unclaimed offer for a program
    // that is already present.
    removeInstalledOffers();
}

void OffersEngine::takeOffers(const std::optional<std::vector<Offer>>& fetched) {
    // An absent fetch keeps the list that was there, even one taken at construction.
    if (!fetched) return;
    offers = *fetched;
    removeInstalledOffers();
}

void OffersEngine::removeInstalledOffers() {
    // An absent or empty list needs no store read.
    if (!offers || offers->empty()) return;
    const auto claims = offersStore->getAllClaimedOffers();
    // Claimed offers stay even when installed, since getClaimedOffers and claimAfterLogin look
    // them up in this list; only unclaimed ones whose registry key already opens are erased.
    std::erase_if(*offers, [&](const Offer& offer) {
        return !isClaimed(claims, offer.offer_id) && isOfferInstalled(offer);
    });
}

std::optional<std::vector<Offer>> OffersEngine::getNewOffers() {
    if (!offers) {
        LOG_WARNING << "Unable to get offers list";
        return std::nullopt;
    }
    // A copy, so the rate touches the result only and offers keeps the fetched points. Example: 20
    // points at rate 1.5 give 30 here while offers still holds 20.
    auto result = *offers;
    const auto claims = offersStore->getAllClaimedOffers();
    const double rate = rewards.pointRate();
    std::erase_if(result, [&](const Offer& offer) { return isClaimed(claims, offer.offer_id); });
    for (auto& offer : result) offer.conversion_points *= rate;
    return result;
}

// Follows store order; a claim whose offer is no longer listed is skipped, so the result can be
// shorter than the claims, and it is empty rather than absent when nothing matches.
std::optional<std::vector<Offer>> OffersEngine::getClaimedOffers() {
    std::vector<Offer> result;
    for (const auto& claim : offersStore->getAllClaimedOffers()) {
        if (auto offer = getOffer(claim.Id)) result.push_back(std::move(*offer));
    }
    return result;
}

std::vector<ClaimedOfferInfo> OffersEngine::getLoginNotificationInfo() const {
    return loginNotificationInfo;
}

// Returns a copy with the points as fetched; absent when there is no list or no offer with that
// id, and the first match wins.
std::optional<Offer> OffersEngine::findOffer(const std::string& offerId) const {
    if (!offers) return std::nullopt;
    const auto found = std::find_if(offers->begin(), offers->end(),
                                    [&](const Offer& offer) { return offer.offer_id == offerId; });
    if (found == offers->end()) return std::nullopt;
    return *found;
}

std::optional<Offer> OffersEngine::getOffer(const std::string& offerId) {
    auto offer = findOffer(offerId);
    // The rate is read on each call, so the value follows the current user's rate.
    if (offer) offer->conversion_points *= rewards.pointRate();
    return offer;
}

bool OffersEngine::isOfferInstalled(const Offer& offer) const {
    // The text names a key of the registry store, never a file.
    const utils::registry::RegKey key(offer.win_registry_key, platform::registry::KEY_READ);
    // Only the key's existence counts: true when it opens for reading.
    return key.isOpen();
}

void OffersEngine::sendEvent(OfferEventType type, std::optional<std::string> userName,
                             std::optional<std::string> partnerId, std::string offerId,
                             std::variant<std::monostate, double, std::string> details) {
    // Without telemetry every event is dropped without a trace, and the claim paths go on as
    // usual.
    if (!telemetry) return;
    telemetry->sendOfferEvent(OfferEvent{.type = type,
                                         .activeUserName = std::move(userName),
                                         .activePartnerId = std::move(partnerId),
                                         .offerId = std::move(offerId),
                                         .details = std::move(details)});
}

void OffersEngine::claim(const std::string& offerId) {
    // Read before the try so the catch can name the user in the error event.
    const auto user = UsersManager::instance().getCurrentUserOrNoUser();
    try {
        if (!user->isSignedIn()) throw std::runtime_error("No signed-in user");
        const auto offer = findOffer(offerId);
        if (!offer) throw std::runtime_error("Unknown offer");
        // Checked again at claim time because the program may have been removed since the list was
        // filtered.
        if (!isOfferInstalled(*offer)) throw std::runtime_error("Failed to claim");
        // Example: 10 fetched points at rate 2 award 20, while the Claimed event below carries the
        // fetched 10.
        const double points = offer->conversion_points * rewards.pointRate();
        // The claim is stored only together with its award: a claim is never kept unpaid.
        std::optional<IOffersDataStore::AddResult> stored;
        // The callback stores the claim row; award reports true only when its own write and this
        // row are both stored, so a refused or failed row leaves no award.
        const bool awarded = rewards.award(offerId, points, [&] {
            stored = offersStore->addClaimedOffer(
                ClaimedOffer{.Id = offerId, .Points = points, .UserId = user->ID});
            // stored is set only if award ran the callback; if award fails before that, stored
            // stays empty and the generic message below applies.
            return *stored == IOffersDataStore::AddResult::Stored;
        });
        if (!awarded) {
            // Only the store's duplicate answer gets its own text; Failed, an empty result and a
            // refused award all end as "could not be credited".
            if (stored == IOffersDataStore::AddResult::AlreadyClaimed)
                throw std::runtime_error("The offer has already been claimed");
            throw std::runtime_error("The claim could not be credited");
        }
        sendEvent(OfferEventType::Claimed, user->UserName, user->PartnerId, offer->offer_id,
                  offer->conversion_points);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to claim the offer (" << offerId << "): " << e.what();
        // A failing telemetry send is logged but never replaces the claim's own error, which is
        // rethrown below.
        try {
            sendEvent(OfferEventType::ClaimError, user->UserName, user->PartnerId, offerId,
                      std::string(e.what()));
        } catch (const std::exception& sendFailure) {
            LOG_ERROR << "Failed to report the claim error: " << sendFailure.what();
        }
        throw;
    }
}

void OffersEngine::claimBeforeLogin(const std::string& offerId) {
    try {
        // Uses getOffer, so the stored Points already carry the rate of the moment of the claim.
        const auto offer = getOffer(offerId);
        if (!offer) throw std::runtime_error("Unknown offer");
        if (!isOfferInstalled(*offer)) throw std::runtime_error("Failed to claim");
        // Stored with no user id, which makes it one of the dangling claims claimAfterLogin later
        // credits; each store answer other than Stored becomes an exception.
        switch (offersStore->addClaimedOffer(
            ClaimedOffer{.Id = offerId, .Points = offer->conversion_points, .UserId = std::nullopt})) {
            case IOffersDataStore::AddResult::Stored:
                break;
            case IOffersDataStore::AddResult::AlreadyClaimed:
                throw std::runtime_error("The offer has already been claimed");
            case IOffersDataStore::AddResult::Failed:
                throw std::runtime_error("Failed to store the claim");
        }
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to claim the offer before login (" << offerId << "): " << e.what();
        try {
            sendEvent(OfferEventType::ClaimError, std::nullopt, std::nullopt, offerId, std::string(e.what()));
        } catch (const std::exception& sendFailure) {
            LOG_ERROR << "Failed to report the claim error: " << sendFailure.what();
        }
        throw;
    }
}

void OffersEngine::claimAfterLogin() {
    // Placeholder so an error raised before the loop still names something in the event.
    std::string offerId = "undefined";
    const auto user = UsersManager::instance().getCurrentUserOrNoUser();
    // Without a signed-in user the dangling claims stay in the store for a later call.
    if (!user->isSignedIn()) return;
    try {
        const auto claims = offersStore->getDanglingClaimedOffers();
        if (claims.empty()) return;
        // Read once, so every claim credited in this sign-in uses the same rate.
        const double rate = rewards.pointRate();
        for (const auto& claim : claims) {
            offerId = claim.Id;
            const auto offer = findOffer(offerId);
            // A claim for an offer no longer listed is skipped and left in the store as it was.
            if (!offer) continue;
            const double points = offer->conversion_points * rate;
            // The claim belongs to the user only together with the award: never credited twice, and
            // one that cannot be credited stays kept for the next sign-in.
            const bool credited = rewards.award(offer->offer_id, points, [&] {
                // The assignment's result decides the award: the claim becomes the user's only
                // inside the award, so a failed assignment leaves neither credit nor owner.
                return offersStore->assignDanglingClaimedOffer(user->ID, offer->offer_id);
            });
            if (!credited) {
                LOG_ERROR << "Failed to credit the claim of the offer " << offerId
                          << "; it is kept for the next sign-in";
                sendEvent(OfferEventType::ClaimError, user->UserName, user->PartnerId, offerId,
                          std::string("The claim could not be credited"));
                // One claim's failure does not stop the rest of the loop.
                continue;
            }
            // Records the awarded points, rate included, for the login notification; this list
            // only grows.
            loginNotificationInfo.push_back(
                ClaimedOfferInfo{.company = offer->company_name, .points = points});
            sendEvent(OfferEventType::Claimed, user->UserName, user->PartnerId, offer->offer_id,
                      offer->conversion_points);
        }
    } catch (const std::exception& e) {
        // An exception from the store or the rate ends the loop, leaving the claims not yet
        // assigned dangling; nothing is rethrown.
        LOG_ERROR << "Failed to claim the offer: " << e.what();
        try {
            sendEvent(OfferEventType::ClaimError, user->UserName, user->PartnerId, offerId,
                      std::string(e.what()));
        } catch (const std::exception& sendFailure) {
            LOG_ERROR << "Failed to report the claim error: " << sendFailure.what();
        }
    }
}

void OffersEngine::reportOfferEvent(const std::string& offerId, OfferEventType type) {
    try {
        const auto user = UsersManager::instance().getCurrentUserOrNoUser();
        // Only a complete user's name and partner go out, otherwise the event is anonymous; an
        // exception from the lookup or the send is logged and swallowed.
        if (user->isComplete()) {
            sendEvent(type, user->UserName, user->PartnerId, offerId, std::monostate{});
        } else {
            sendEvent(type, std::nullopt, std::nullopt, offerId, std::monostate{});
        }
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

}  // namespace app
