// The popover's page handlers of sign-in, users, partners, offers and the partner sign-up.

#include "app/core/AppTelemetry.h"
#include "app/core/BonusEngine.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/KestroPlugin.h"
#include "app/core/OffersEngine.h"
#include "app/core/RecordJson.h"
#include "app/core/Settings.h"
#include "app/core/SqliteRepository.h"
#include "app/core/UsersManager.h"
#include "app/shell/PopoverViewController.h"
#include "common/AppAnalyticsTracker.h"
#include "platform/log/Log.h"
#include "platform/ui/WaitCursor.h"
#include "utils/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app {

using webview::Arguments;
using webview::Variant;

namespace {

// Shown for a sign-in failure whose std::runtime_error carries no text, and for every failure that
// is not a std::runtime_error.
constexpr const char* kLogInFailed = "Unable to log in - please try again.";
constexpr const char* kInstallHint =
    "Please make sure you have Downloaded and Installed the app then try claiming the offer again.";

// Every JSON answer reaches the page as UTF-8 text from dump(), and the page parses it itself;
// {"success":true} arrives as exactly that string.
Variant jsonResult(const nlohmann::json& value) {
    return Variant::textUtf8(value.dump());
}

// An engine that returned no list and an absent engine both give an empty JSON array, so the page
// always gets an array to iterate.
nlohmann::json offerList(const std::optional<std::vector<Offer>>& offers) {
    return offers ? nlohmann::json(*offers) : nlohmann::json::array();
}

// A missing or non-text argument yields an empty id, which is passed on to the engine and to
// analytics as it is rather than rejected here.
std::string offerIdArgument(const Arguments& args, std::size_t index) {
    return webview::utf8Argument(args, index).value_or(std::string());
}

}  // namespace

// The page passes the partner id first and the user name second. The answer is always
// {"success":bool}, with "error" added on failure, and the wait cursor lasts until the handler
// returns.
void PopoverViewController::onLogIn(const Arguments& args, Variant& result) {
    platform::ui::WaitCursor cursor(window());
    nlohmann::json answer = {{"success", false}};
    // White space is trimmed from the name only, so "  ab12 " signs in and is compared below as
    // "ab12"; the partner id is used verbatim.
    const std::string userName = utils::trim(webview::utf8Argument(args, 1).value_or(std::string()));
    const std::string partnerId = webview::utf8Argument(args, 0).value_or(std::string());
    if (userName.empty()) {
        answer["error"] = "Enter the ID";
    } else {
        try {
            auto& users = UsersManager::instance();
            users.switchUser(userName, partnerId);
            // False also means "already signed in"; only the user signed in afterwards tells.
            const auto current = users.getCurrentUser();
            // All four checks must hold. A mismatch throws std::logic_error, which is not a
            // std::runtime_error, so it lands in the second catch and the page gets kLogInFailed.
            if (!current || !current->isSignedIn() || current->UserName != userName ||
                current->PartnerId != partnerId)
                throw std::logic_error("The sign-in was not completed");
            // The session is stopped before it is started again, so the previous user's session
            // ends before the new one begins.
            if (bonusEngine_) {
                bonusEngine_->stopSession();
                bonusEngine_->startSession();
            }
            // A throw here comes after the user switch, yet the page is still told the sign-in
            // failed.
            if (offersEngine_) offersEngine_->claimAfterLogin();
            answer["success"] = true;
        } catch (const std::runtime_error& e) {
            LOG_ERROR << e.what();
            // A partner unknown to the store has no message of its own.
            answer["error"] = *e.what() ? e.what() : kLogInFailed;
        } catch (const std::exception& e) {
            LOG_ERROR << e.what();
            answer["error"] = kLogInFailed;
        }
    }
    result = jsonResult(answer);
}

// The page gets true only when the store signed the user out; any exception leaves false, and the
// session is stopped only after a sign-out that succeeded.
void PopoverViewController::onLogOut(const Arguments&, Variant& result) {
    bool done = false;
    try {
        done = UsersManager::instance().logout();
        // The session ends with the sign-out: ticks the store refused are stored now.
        if (done && bonusEngine_) bonusEngine_->stopSession();
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
    result = Variant::flag(done);
}

void PopoverViewController::onIsLoggedIn(const Arguments&, Variant& result) {
    const auto user = UsersManager::instance().getCurrentUser();
    // False both with no current user and with a current user who is not signed in.
    result = Variant::flag(user && user->isSignedIn());
}

// Each stored user goes through its JSON conversion. No repository and a failing read both answer
// an empty array, never an error text.
void PopoverViewController::onGetUsers(const Arguments&, Variant& result) {
    try {
        nlohmann::json list = nlohmann::json::array();
        if (repository_)
            for (const auto& user : repository_->getUsers()) list.push_back(user);
        result = jsonResult(list);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = jsonResult(nlohmann::json::array());
    }
}

void PopoverViewController::onGetPartners(const Arguments&, Variant& result) {
    try {
        nlohmann::json list = nlohmann::json::array();
        if (repository_)
            for (const auto& partner : repository_->getAllPartners(true, true)) list.push_back(partner);
        result = jsonResult(list);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = jsonResult(nlohmann::json::array());
    }
}

void PopoverViewController::onGetClaimedOffers(const Arguments&, Variant& result) {
    try {
        // The answer is the same empty array whether the engine is missing, returns nothing or
        // throws.
        result = jsonResult(offerList(offersEngine_ ? offersEngine_->getClaimedOffers() : std::nullopt));
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = jsonResult(nlohmann::json::array());
    }
}

void PopoverViewController::onGetNewOffers(const Arguments&, Variant& result) {
    try {
        // The screen is tracked before the offers are read, so it is counted even when reading
        // fails.
        if (analytics_) analytics_->trackScreen("Offers");
        result = jsonResult(offerList(offersEngine_ ? offersEngine_->getNewOffers() : std::nullopt));
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = jsonResult(nlohmann::json::array());
    }
}

// The offer id is the first argument, and the answer has the same {"success", "error"} shape as
// sign-in.
void PopoverViewController::onClaimOffer(const Arguments& args, Variant& result) {
    platform::ui::WaitCursor cursor(window());
    nlohmann::json answer = {{"success", false}};
    const std::string offerId = offerIdArgument(args, 0);
    if (analytics_) analytics_->trackButtonPress("Claim");
    try {
        // A missing engine takes the same failure path as a failed claim, so the page still gets
        // the install hint.
        if (!offersEngine_) throw std::runtime_error("No offers engine");
        const auto user = UsersManager::instance().getCurrentUser();
        // A signed-in user claims at once; otherwise the engine's claimBeforeLogin takes it, and a
        // later sign-in calls claimAfterLogin.
        if (user && user->isSignedIn()) {
            offersEngine_->claim(offerId);
            if (analytics_) analytics_->trackEvent("Offer", "Claim", offerId);
        } else {
            offersEngine_->claimBeforeLogin(offerId);
            if (analytics_) analytics_->trackEvent("Offer", "ClaimBeforeLogin", offerId);
        }
        answer["success"] = true;
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        if (analytics_) analytics_->trackEvent("Offer", "Error", offerId);
        // Every failure, whatever its cause, shows the install hint. The offer's URL is appended
        // on a new paragraph only when the offer can be looked up.
        std::string message = kInstallHint;
        std::optional<Offer> offer;
        // The lookup has its own try, so a second failure is only logged and cannot escape this
        // catch handler.
        try {
            if (offersEngine_) offer = offersEngine_->getOffer(offerId);
        } catch (const std::exception& lookup) {
            LOG_ERROR << lookup.what();
        }
        if (offer) message += fmt::format("\n\nGo to {} to download and install the app.", offer->offer_url);
        answer["error"] = message;
    }
    result = jsonResult(answer);
}

// Nothing is returned to the page; success and failure show only as analytics events, both with an
// empty label.
void PopoverViewController::onClaimAfterLogin(const Arguments&, Variant&) {
    try {
        if (offersEngine_) offersEngine_->claimAfterLogin();
        if (analytics_) analytics_->trackEvent("Offer", "ClaimAfterLogin", "");
    } catch (const std::exception& e) {
        if (analytics_) analytics_->trackEvent("Offer", "ErrorAfterLogin", "");
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::onGetLoginNotificationInfo(const Arguments&, Variant& result) {
    try {
        nlohmann::json list = nlohmann::json::array();
        if (offersEngine_)
            for (const auto& info : offersEngine_->getLoginNotificationInfo()) list.push_back(info);
        result = jsonResult(list);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = jsonResult(nlohmann::json::array());
    }
}

// Analytics and the engine's report share one try, so if tracking throws, the engine is not told
// the offer was shown.
void PopoverViewController::onSendShownOfferEvent(const Arguments& args, Variant&) {
    const std::string offerId = offerIdArgument(args, 0);
    try {
        if (analytics_) analytics_->trackEvent("Offer", "Shown", offerId);
        if (offersEngine_) offersEngine_->reportOfferEvent(offerId, OfferEventType::Shown);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::onGoToPartnerWebPage(const Arguments& args, Variant&) {
    // Here the URL is the first argument and the offer id the second, unlike in the other offer
    // handlers.
    const std::string offerId = offerIdArgument(args, 1);
    const std::string url = webview::utf8Argument(args, 0).value_or(std::string());
    try {
        if (analytics_) analytics_->trackEvent("Offer", "Clicked", offerId);
        if (offersEngine_) offersEngine_->reportOfferEvent(offerId, OfferEventType::Clicked);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
    // The URL opens after the reporting, even when the reporting failed; an empty or missing URL
    // opens nothing.
    if (!url.empty()) openUrl(url);
}

void PopoverViewController::onShouldShowKestroSignupNotification(const Arguments&, Variant& result) {
    // False is set first so that an exception inside the test still answers false.
    result = Variant::flag(false);
    try {
        // True only with both objects present, a distribution id equal to the plugin's partner
        // name, and a sign-up not yet marked done.
        result = Variant::flag(provider_ && settings_ &&
                               provider_->getDistId() == KestroPlugin::getPartnerName() &&
                               !settings_->isKestroSignupDone());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::onFinishKestroSignup(const Arguments&, Variant&) {
    try {
        const auto user = UsersManager::instance().getCurrentUser();
        // Without a current user, the affiliate URL and the telemetry event use an empty name.
        const std::string userName = user ? user->UserName : std::string();
        if (provider_) openUrl(provider_->getKestroAffiliateUrl(userName));
        // The sign-up is marked done even when no provider opened a URL, so the notification check
        // above answers false from then on.
        if (settings_) settings_->setKestroSignupDone(true);
        if (telemetry_) telemetry_->sendEvent("KestroSignup", {{"userId", userName}});
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

}  // namespace app
