/*
 * Signs in the machine's derived Kestro user when this copy's distribution id names that partner.
 * registerNewUser reads the distribution id from the provider and derives the user name from the
 * machine GUID. It finds the partner id by matching partner titles in lower case, then calls
 * UsersManager's switchUser, unless that same user is already current and signed in. Failures and
 * exceptions are reported to telemetry when it is present, and are answered with false.
 */
#include "app/core/KestroPlugin.h"

#include "app/core/UsersManager.h"
#include "platform/log/Log.h"
#include "utils/System.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace app {
namespace {

std::string asciiLower(std::string text) {
    // Only ASCII A–Z are lowered, and every other byte, including UTF-8 ones, is left unchanged.
    // The result therefore does not depend on the locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

KestroPlugin::KestroPlugin(std::shared_ptr<ConfigurationProvider> provider_,
                           std::shared_ptr<AppTelemetry> telemetry_)
    : provider(std::move(provider_)), telemetry(std::move(telemetry_)) {}

std::string KestroPlugin::getPartnerName() {
    return "kestro";
}

std::string KestroPlugin::makeUserName() {
    return makeKestroUserName(utils::getMachineGuid());
}

std::string KestroPlugin::findPartnerId(const std::string& name) const {
    if (!provider) return std::string();
    for (const auto& partner : provider->getPartners()) {
        // Only the title is lowered, so "Kestro" matches the name "kestro" but not "Kestro". The
        // first matching partner wins.
        if (asciiLower(partner.Title) == name) return partner.Id;
    }
    return std::string();
}

bool KestroPlugin::registerNewUser() {
    try {
        if (!provider) return false;
        const auto distId = provider->getDistId();
        if (distId != getPartnerName()) return false;
        const auto userName = makeUserName();
        if (userName.empty()) return false;
        // A title that matches no partner gives an empty partnerId, and it is still passed on to
        // switchUser.
        const auto partnerId = findPartnerId(distId);
        // Signed in already (an earlier run registered it): nothing failed.
        const auto current = UsersManager::instance().getCurrentUser();
        if (current && current->isSignedIn() && current->UserName == userName &&
            current->PartnerId == partnerId)
            return true;
        const bool signedIn = UsersManager::instance().switchUser(userName, partnerId);
        if (!signedIn && telemetry)
            telemetry->sendError("KestroError", "Insert failed", {{"userId", userName}});
        return signedIn;
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        // The report gets its own try block, so a failing telemetry call cannot escape and break
        // the promise that this method never raises.
        try {
            if (telemetry) telemetry->sendError("KestroError", e.what(), nlohmann::json());
        } catch (const std::exception& sendFailure) {
            LOG_ERROR << "Failed to report: " << sendFailure.what();
        }
    }
    return false;
}

}  // namespace app
