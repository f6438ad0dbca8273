// The offers client against the stand-in backend's "/offers".

#include "app/core/OffersProvider.h"
#include "tests/app/core/FakeConfig.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testing_support::BackendProcess;

namespace {

// FakeConfig supplies the API key that the provider sends.
class OffersProviderIntegration : public ::testing::Test {
  protected:
    OffersProviderIntegration() : backend({"--api-key", "test-key"}), config("test-key") {}

    // The default distId "a b&c=d" and the anon id "anon#1" test query encoding: they go out as
    // "a%20b%26c%3Dd" and "anon%231".
    app::OffersProvider make(const std::string& distId = "a b&c=d") {
        return app::OffersProvider(backend.client(), &config, distId, "anon#1");
    }

    BackendProcess backend;
    client_testing::FakeConfig config;
};

// The first fetch reads the two demo offers in order. Points are read as doubles, and the logo URL
// is under this backend's base URL.
TEST_F(OffersProviderIntegration, FetchesTheDemoOffers) {
    auto provider = make();
    provider.fetch();
    ASSERT_TRUE(provider.getOffers().has_value());
    const auto& offers = *provider.getOffers();
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].offer_id, "demo-offer-1");
    EXPECT_EQ(offers[0].conversion_points, 500.0);
    EXPECT_EQ(offers[0].logo_url, backend.baseUrl() + "/static/demo-offer-1.png");
    EXPECT_EQ(offers[0].win_registry_key, "HKEY_CURRENT_USER\\Software\\OrbelinDemo\\DemoVpn");
    EXPECT_EQ(offers[1].offer_id, "demo-offer-2");
    EXPECT_EQ(offers[1].conversion_points, 250.0);

    const json requests = backend.requests("/offers");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["query"], "product_id=orbelin&dist_id=a%20b%26c%3Dd&anon_id=anon%231");
    EXPECT_EQ(requests[0]["params"]["dist_id"], "a b&c=d");
    EXPECT_EQ(requests[0]["params"]["anon_id"], "anon#1");
    EXPECT_EQ(requests[0]["headers"]["x-api-key"], "test-key");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
}

// Markup, quotes, U+2028 and newlines arrive unchanged, so anything that displays these fields
// must do its own escaping.
TEST_F(OffersProviderIntegration, HostileTextArrivesUnchanged) {
    const json offer = {{"offer_id", "x&y"},
                        {"product_id", "p"},
                        {"company_name", "<b>Evil</b>\"'"},
                        {"logo_url", "javascript:alert(1)"},
                        {"offer_image_url", ""},
                        {"offer_name", "</script>\u2028"},
                        {"offer_text", "line\nbreak"},
                        {"offer_url", "https://partner.example/?a=1&b=2"},
                        {"offer_how_to_url", ""},
                        {"action_button_text", "Go"},
                        {"conversion_price", 0},
                        {"conversion_points", 12.5},
                        {"validation", {{"win_registry_key", "HKEY_CURRENT_USER\\Software\\..\\X"}}}};
    backend.putOffers(json::array({offer}));
    auto provider = make();
    provider.fetch();
    ASSERT_TRUE(provider.getOffers().has_value());
    ASSERT_EQ(provider.getOffers()->size(), 1u);
    const app::Offer& got = provider.getOffers()->at(0);
    EXPECT_EQ(got.company_name, "<b>Evil</b>\"'");
    EXPECT_EQ(got.offer_name, "</script>\u2028");
    EXPECT_EQ(got.offer_text, "line\nbreak");
    EXPECT_EQ(got.conversion_points, 12.5);
}

// One offer with negative conversion_points makes the whole reply refused, leaving getOffers
// empty.
TEST_F(OffersProviderIntegration, NegativePointsRefuseTheReply) {
    json offer = {{"offer_id", "neg"},
                  {"product_id", "p"},
                  {"company_name", "c"},
                  {"logo_url", ""},
                  {"offer_image_url", ""},
                  {"offer_name", "n"},
                  {"offer_text", ""},
                  {"offer_url", ""},
                  {"offer_how_to_url", ""},
                  {"action_button_text", ""},
                  {"conversion_price", 1},
                  {"conversion_points", -500},
                  {"validation", {{"win_registry_key", "k"}}}};
    backend.putOffers(json::array({offer}));
    auto provider = make();
    provider.fetch();
    EXPECT_FALSE(provider.getOffers().has_value());
}

// A wrong key leaves the offers absent. The two script steps are used in order, once each: a 503,
// then a 200 whose body is not JSON, and only the third fetch gets offers.
TEST_F(OffersProviderIntegration, FailuresLeaveTheOffersAbsent) {
    client_testing::FakeConfig wrongKey("other");
    app::OffersProvider refused(backend.client(), &wrongKey, "default", "a");
    refused.fetch();
    EXPECT_FALSE(refused.getOffers().has_value());

    backend.script(json::array({{{"route", "/offers"}, {"status", 503}, {"body", "busy"}, {"times", 1}},
                                {{"route", "/offers"}, {"status", 200}, {"body", "<html>"}, {"times", 1}}}));
    auto provider = make();
    provider.fetch();
    EXPECT_FALSE(provider.getOffers().has_value());
    provider.fetch();
    EXPECT_FALSE(provider.getOffers().has_value());
    provider.fetch();
    EXPECT_TRUE(provider.getOffers().has_value());
}

// This backend was started without --api-key, so it accepts the keyless request. With an empty key
// the provider sends neither an x-api-key nor a content-type header.
TEST_F(OffersProviderIntegration, NoHeadersWithoutKey) {
    BackendProcess open;
    client_testing::FakeConfig noKey("");
    app::OffersProvider provider(open.client(), &noKey, "default", "a");
    provider.fetch();
    ASSERT_TRUE(provider.getOffers().has_value());
    const json headers = open.requests("/offers").at(0)["headers"];
    EXPECT_FALSE(headers.contains("x-api-key"));
    EXPECT_FALSE(headers.contains("content-type"));
}

}  // namespace
