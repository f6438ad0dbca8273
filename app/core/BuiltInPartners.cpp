/*
 * Builds the two partners the program ships with, as data::Partner records. makePartner fills one
 * record from its constants, a shared error text and the product domain, and derives the sign-in
 * form from the title and the signup address from the path. builtInPartners calls makePartner once
 * per partner in a fixed order, and marks as default the one whose Id equals the given id.
 * firstBuiltInPartnerId returns the Id of the partner listed first, so both must name the same
 * constant.
 */
#include "app/core/BuiltInPartners.h"

#include "common/config/DefaultConfig.h"

namespace app {

namespace {

constexpr const char* kQuintarId = "qT7vK2mX9pL4wR8sN3bY6cF1hJ5d";
constexpr const char* kQuintarPostbackId = "3f9a2c71-5e84-4b0d-9c6e-8a1d7f2b4e90";
constexpr const char* kKestroId = "kR4nW8zP2qT6vB9xM3cL7hD1fS5g";
constexpr const char* kKestroPostbackId = "b82e6d14-7a39-4f5c-a0e1-6c9d3b8f2a57";

// The page inserts this as its partner form and finds the input by "partner-input".
std::string signInForm(const std::string& partnerTitle) {
    // The title is placed inside the placeholder text, so the title "Kestro" gives "Insert Kestro
    // ID".
    return "\n"
           "        <div class='tooltip'>\n"
           "            <input\n"
           "                id='partner-input'\n"
           "                class='login-input'\n"
           "                type='text'\n"
           "                placeholder='Insert " +
           partnerTitle +
           " ID'\n"
           "            />\n"
           "            <span class='tooltiptext'>\n"
           "                Your user ID is available<br />on the selected reward site.\n"
           "            </span>\n"
           "        </div>\n"
           "    ";
}

std::string productPage(const std::string& path) {
    return "https://" + config::DefaultConfig::getProductDomain() + path;
}

data::Partner makePartner(const char* id, const std::string& title, const char* logo, const char* pattern,
                          const char* signupPath, const char* postbackId, double pointRate,
                          const std::string& defaultPartnerId) {
    data::Partner partner;
    partner.Id = id;
    partner.Title = title;
    partner.LogoPath = logo;
    partner.LoginRegexPattern = pattern;
    partner.LoginErrorMsg = "Please insert a valid user ID";
    partner.HtmlForm = signInForm(title);
    partner.SignupUrl = productPage(signupPath);
    partner.PostbackId = postbackId;
    partner.PointRate = pointRate;
    partner.IsActive = true;
    // This is an exact string comparison. The built-in Ids differ, so at most one record is
    // marked, and an id that matches neither leaves both unmarked.
    partner.IsDefault = partner.Id == defaultPartnerId;
    return partner;
}

}  // namespace

// This must stay the same constant as the first entry that builtInPartners returns.
std::string firstBuiltInPartnerId() {
    return kQuintarId;
}

std::vector<data::Partner> builtInPartners(const std::string& defaultPartnerId) {
    return {makePartner(kQuintarId, "Quintar", "UI_IMG/quintar.png", "[[:digit:]]+",
                        "/how-to-claim-rewards-quintar", kQuintarPostbackId, 1.0, defaultPartnerId),
            makePartner(kKestroId, "Kestro", "UI_IMG/kestro.png", "[[:alnum:]]+",
                        "/how-to-claim-rewards-kestro-v2", kKestroPostbackId, 10.0, defaultPartnerId)};
}

}  // namespace app
