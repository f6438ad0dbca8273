/*
 * Tests that builtInPartners returns a fixed list of two partners and checks each partner's
 * fields, sign-in form markup and login pattern. Every test builds a new list, so no state is
 * shared between tests. The id passed in decides which entry, if any, is marked default:
 * firstBuiltInPartnerId marks the first entry, the second entry's id marks the second, and an
 * unknown id marks neither.
 */
#include "app/core/BuiltInPartners.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using app::builtInPartners;

// regex_match must cover the whole string, and "+" needs at least one character, so an empty
// string gives false.
bool isAlnum(const std::string& text) {
    return std::regex_match(text, std::regex("[A-Za-z0-9]+"));
}

TEST(BuiltInPartnersTest, FirstPartnerIsTheDefaultWithoutRemoteValue) {
    const auto partners = builtInPartners(app::firstBuiltInPartnerId());
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(partners[0].Title, "Quintar");
    EXPECT_EQ(partners[1].Title, "Kestro");
    EXPECT_TRUE(partners[0].IsDefault);
    EXPECT_FALSE(partners[1].IsDefault);
}

TEST(BuiltInPartnersTest, DefaultFollowsTheGivenId) {
    // The second partner's id is taken from a list built with an empty id, so the test needs no
    // hard-coded id.
    const std::string second = builtInPartners("")[1].Id;
    auto partners = builtInPartners(second);
    EXPECT_FALSE(partners[0].IsDefault);
    EXPECT_TRUE(partners[1].IsDefault);
    // An id matching neither partner leaves both unmarked; there is no fallback to the first
    // entry.
    partners = builtInPartners("no-such-partner");
    EXPECT_FALSE(partners[0].IsDefault);
    EXPECT_FALSE(partners[1].IsDefault);
}

TEST(BuiltInPartnersTest, FieldValues) {
    const auto partners = builtInPartners("");
    const std::regex guid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    for (const auto& partner : partners) {
        // Each id must be exactly 28 letters or digits, and each postback id a full GUID in
        // 8-4-4-4-12 hex groups.
        EXPECT_EQ(partner.Id.size(), 28u);
        EXPECT_TRUE(isAlnum(partner.Id));
        EXPECT_TRUE(std::regex_match(partner.PostbackId, guid)) << partner.PostbackId;
        EXPECT_EQ(partner.LoginErrorMsg, "Please insert a valid user ID");
        EXPECT_TRUE(partner.IsActive);
    }
    EXPECT_NE(partners[0].Id, partners[1].Id);
    EXPECT_NE(partners[0].PostbackId, partners[1].PostbackId);
    // This ties firstBuiltInPartnerId to the first entry, which the default-partner test depends
    // on.
    EXPECT_EQ(partners[0].Id, app::firstBuiltInPartnerId());

    EXPECT_EQ(partners[0].LogoPath, "UI_IMG/quintar.png");
    EXPECT_EQ(partners[1].LogoPath, "UI_IMG/kestro.png");
    EXPECT_EQ(partners[0].LoginRegexPattern, "[[:digit:]]+");
    EXPECT_EQ(partners[1].LoginRegexPattern, "[[:alnum:]]+");
    EXPECT_EQ(partners[0].SignupUrl, "https://orbelin.app/how-to-claim-rewards-quintar");
    EXPECT_EQ(partners[1].SignupUrl, "https://orbelin.app/how-to-claim-rewards-kestro-v2");
    EXPECT_EQ(partners[0].PointRate, 1.0);
    EXPECT_EQ(partners[1].PointRate, 10.0);
}

TEST(BuiltInPartnersTest, SignInFormText) {
    const auto partners = builtInPartners("");
    const std::string form =
        "\n"
        "        <div class='tooltip'>\n"
        "            <input\n"
        "                id='partner-input'\n"
        "                class='login-input'\n"
        "                type='text'\n"
        "                placeholder='Insert Quintar ID'\n"
        "            />\n"
        "            <span class='tooltiptext'>\n"
        "                Your user ID is available<br />on the selected reward site.\n"
        "            </span>\n"
        "        </div>\n"
        "    ";
    EXPECT_EQ(partners[0].HtmlForm, form);
    std::string kestro = form;
    // The second form may differ from the first only in the first occurrence of the seven-letter
    // partner name. If the name were missing, find would return npos and replace would throw
    // std::out_of_range.
    kestro.replace(kestro.find("Quintar"), 7, "Kestro");
    EXPECT_EQ(partners[1].HtmlForm, kestro);
}

// The whole identifier must match, as sign-in tests it.
TEST(BuiltInPartnersTest, PatternsMatchWholeIdentifiers) {
    const auto partners = builtInPartners("");
    // The patterns are compiled with the default ECMAScript grammar, where a POSIX class such as
    // [[:digit:]] is valid inside brackets.
    const std::regex first(partners[0].LoginRegexPattern);
    const std::regex second(partners[1].LoginRegexPattern);
    EXPECT_TRUE(std::regex_match("12345", first));
    EXPECT_FALSE(std::regex_match("abc", first));
    EXPECT_FALSE(std::regex_match("abc123", first));
    EXPECT_TRUE(std::regex_match("abc123", second));
    // Spaces and hyphens are outside both classes. The empty string fails both patterns because
    // "+" needs one character.
    for (const char* bad : {"12 34", "12-34", "ab c", "ab-c", ""}) {
        EXPECT_FALSE(std::regex_match(bad, first)) << bad;
        EXPECT_FALSE(std::regex_match(bad, second)) << bad;
    }
}

}  // namespace
