/*
 * Tests the offers provider against a fake HTTP client that shares one Exchange with the fixture.
 * A test queues replies with answer, builds a provider with make and calls fetch. It then checks
 * the recorded requests, the offers that getOffers returns and the captured log. Offers stay
 * absent until a reply is accepted, and a refused or failed reply leaves the earlier list as it
 * was.
 */
#include "app/core/OffersProvider.h"

#include "FakeConfig.h"
#include "FakeHttpClient.h"
#include "tests/support/LogCapture.h"
#include "utils/Exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <memory>
#include <string>

using client_testing::Exchange;
using client_testing::FakeConfig;
using client_testing::FakeHttpClient;
using nlohmann::json;
using platform::log::Severity;

namespace {

// Builds one offer with every field the provider reads, each derived from the id so offers can be
// told apart; for example, "one" gives product_id "one-app". The extra unknown_key shows that keys
// the provider does not read cause no refusal and no log record.
json offerJson(const std::string& id) {
    return {{"offer_id", id},
            {"product_id", id + "-app"},
            {"company_name", "Company " + id},
            {"logo_url", "https://cdn.example/" + id + ".png"},
            {"offer_image_url", "https://cdn.example/" + id + "-big.png"},
            {"offer_name", "Name " + id},
            {"offer_text", "Text " + id},
            {"offer_url", "https://partner.example/" + id},
            {"offer_how_to_url", "https://partner.example/" + id + "/how"},
            {"action_button_text", "Get it"},
            {"conversion_price", 1.25},
            {"conversion_points", 500},
            {"validation", {{"win_registry_key", "HKEY_CURRENT_USER\\Software\\" + id}}},
            {"unknown_key", "ignored"}};
}

// Wraps the offers under "data"; the refusal cases show that a reply with no "data" key, or a top
// level that is not an object, is refused.
std::string reply(const json& offers) {
    return json{{"data", offers}}.dump();
}

class OffersProviderTest : public ::testing::Test {
  protected:
    // Each call builds a new provider over a new fake client that shares the fixture's exchange.
    // Requests from several providers therefore pile up in one list, which
    // HeadersWithAndWithoutKey reads at index 1.
    std::unique_ptr<app::OffersProvider> make(const std::string& distId = "default",
                                              const std::string& anonId = "anon") {
        return std::make_unique<app::OffersProvider>(
            std::make_unique<FakeHttpClient>("https://api.test", exchange), &config, distId, anonId);
    }
    void answer(std::int32_t status, std::string body) {
        exchange->replies.push_back({status, std::move(body), {}});
    }

    FakeConfig config;
    // Held shared because the fixture and every fake client made by make point at the same
    // Exchange.
    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
    testing_support::LogCapture log;
};

TEST_F(OffersProviderTest, RequestEncodesEveryQueryValueInOrder) {
    // The ids hold a space, &, =, /, ?, #, + and %. Each must come out percent-encoded, so a space
    // becomes %20 and & becomes %26, after the fixed product_id and in the order dist_id, anon_id.
    auto provider = make("a b&c=d", "x/y?#+%");
    // No reply is queued: only the outgoing request is checked.
    provider->fetch();
    ASSERT_EQ(exchange->requests.size(), 1u);
    EXPECT_EQ(exchange->requests[0].method, "GET");
    EXPECT_EQ(exchange->requests[0].url,
              "/offers?product_id=orbelin&dist_id=a%20b%26c%3Dd&anon_id=x%2Fy%3F%23%2B%25");
}

TEST_F(OffersProviderTest, HeadersWithAndWithoutKey) {
    make()->fetch();
    EXPECT_EQ(exchange->requests.at(0).headers,
              (http::Headers{{"Content-Type", "application/json"}, {"x-api-key", "secret-key"}}));
    // With the key cleared, the request carries no headers at all, not even Content-Type.
    config.apiKey.clear();
    make()->fetch();
    EXPECT_TRUE(exchange->requests.at(1).headers.empty());
}

TEST_F(OffersProviderTest, GoodReplyKeepsOrderAndFields) {
    answer(200, reply(json::array({offerJson("one"), offerJson("two")})));
    auto provider = make();
    // Before any fetch the optional is empty, which differs from a fetched empty list.
    EXPECT_FALSE(provider->getOffers().has_value());
    provider->fetch();
    ASSERT_TRUE(provider->getOffers().has_value());
    const auto& offers = *provider->getOffers();
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].offer_id, "one");
    EXPECT_EQ(offers[1].offer_id, "two");
    const app::Offer& offer = offers[0];
    EXPECT_EQ(offer.product_id, "one-app");
    EXPECT_EQ(offer.company_name, "Company one");
    EXPECT_EQ(offer.logo_url, "https://cdn.example/one.png");
    EXPECT_EQ(offer.offer_image_url, "https://cdn.example/one-big.png");
    EXPECT_EQ(offer.offer_name, "Name one");
    EXPECT_EQ(offer.offer_text, "Text one");
    EXPECT_EQ(offer.offer_url, "https://partner.example/one");
    EXPECT_EQ(offer.offer_how_to_url, "https://partner.example/one/how");
    EXPECT_EQ(offer.action_button_text, "Get it");
    EXPECT_EQ(offer.conversion_price, 1.25);
    // Points sent as the integer 500 are read back as 500.0.
    EXPECT_EQ(offer.conversion_points, 500.0);
    EXPECT_EQ(offer.win_registry_key, "HKEY_CURRENT_USER\\Software\\one");
    EXPECT_EQ(log.count(), 0u);
}

// An empty "data" array gives a list that is present but empty, unlike a failed fetch, which
// leaves it absent.
TEST_F(OffersProviderTest, EmptyListIsPresent) {
    answer(200, R"({"data": []})");
    auto provider = make();
    provider->fetch();
    ASSERT_TRUE(provider->getOffers().has_value());
    EXPECT_TRUE(provider->getOffers()->empty());
}

TEST_F(OffersProviderTest, HostileTextStaysData) {
    json offer = offerJson("x");
    // Markup, quotes and U+2028 must come back byte for byte, so the provider does no escaping of
    // offer text.
    offer["offer_name"] = "<img src=x onerror=alert(1)>\"'</script>\u2028";
    answer(200, reply(json::array({offer})));
    auto provider = make();
    provider->fetch();
    ASSERT_TRUE(provider->getOffers().has_value());
    EXPECT_EQ(provider->getOffers()->at(0).offer_name, "<img src=x onerror=alert(1)>\"'</script>\u2028");
}

struct BadReply {
    const char* name;
    std::string body;
};

class OffersProviderRefusal : public OffersProviderTest, public ::testing::WithParamInterface<BadReply> {};

// Only the second offer is spoiled, behind a good one, so a refusal shows that the whole reply is
// dropped and not just the bad element.
std::string with(const char* key, json value) {
    json offer = offerJson("bad");
    offer[key] = std::move(value);
    return reply(json::array({offerJson("good"), offer}));
}

std::string without(const char* key) {
    json offer = offerJson("bad");
    offer.erase(key);
    return reply(json::array({offerJson("good"), offer}));
}

// A refused reply leaves no partial list: the offers of the last good reply stay.
TEST_P(OffersProviderRefusal, RefusedWholeAndLogged) {
    answer(200, reply(json::array({offerJson("kept")})));
    answer(200, GetParam().body);
    auto provider = make();
    provider->fetch();
    // Drops whatever the first, accepted fetch logged, so the check sees only the refused reply.
    log.clear();
    provider->fetch();
    ASSERT_TRUE(provider->getOffers().has_value());
    ASSERT_EQ(provider->getOffers()->size(), 1u);
    EXPECT_EQ(provider->getOffers()->at(0).offer_id, "kept");
    EXPECT_TRUE(log.contains(Severity::error, "Failed to parse: ")) << GetParam().name;
}

// Negative values, points of 1e12 and the largest unsigned 64-bit integer are refused. 1e400
// cannot be read as a number at all.
INSTANTIATE_TEST_SUITE_P(
    Replies, OffersProviderRefusal,
    ::testing::Values(
        BadReply{"not JSON", "<html>oops</html>"}, BadReply{"empty", ""}, BadReply{"not an object", "[]"},
        BadReply{"no data", R"({"offers": []})"}, BadReply{"data not array", R"({"data": {}})"},
        BadReply{"element not object", R"({"data": [1]})"}, BadReply{"null text", with("logo_url", nullptr)},
        BadReply{"number text", with("offer_id", 7)}, BadReply{"missing text", without("offer_text")},
        BadReply{"missing validation", without("validation")},
        BadReply{"validation without key", with("validation", json::object())},
        BadReply{"text points", with("conversion_points", "500")},
        BadReply{"boolean points", with("conversion_points", true)},
        BadReply{"missing price", without("conversion_price")},
        BadReply{"negative points", with("conversion_points", -1)},
        BadReply{"negative price", with("conversion_price", -0.5)},
        BadReply{"huge points", with("conversion_points", 1e12)},
        BadReply{"huge integer points", with("conversion_points", 18446744073709551615ull)},
        BadReply{"overflowing points", R"({"data": [{"offer_id": "a", "conversion_points": 1e400}]})"}),
    [](const auto& testInfo) {
        // Test parameter names may hold only letters, digits and underscores, so "not JSON"
        // becomes "not_JSON".
        std::string name = testInfo.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A reply that does not read is told by the place and the kind of the fault, never by its text.
TEST_F(OffersProviderTest, AnUnreadableReplyIsToldWithoutItsText) {
    struct Case {
        const char* name;
        std::string body;
        const char* told;
    };
    // Every body hides "S3cr3t". The log must give where and what kind the fault is, but none of
    // the reply's text. The enclosing object plus 256 arrays makes 257 levels, one past the bound.
    const Case cases[] = {
        {"not JSON", "<html>S3cr3t</html>",
         "[json.exception.parse_error.101] JSON unreadable at byte 1: syntax error"},
        {"cut", R"({"data": [{"offer_id": "S3cr3t)", "in \"offer_id\": syntax error"},
        {"overflowing number", R"({"data": [{"offer_id": "S3cr3t", "conversion_points": 1e999}]})",
         "in \"conversion_points\": number overflow"},
        {"nested 257 levels",
         R"({"note": "S3cr3t", "data": [], "deep": )" + std::string(256, '[') + std::string(256, ']') + "}",
         "JSON nested deeper than 256 levels in \"deep\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(200, c.body);
        log.clear();
        make()->fetch();
        EXPECT_TRUE(log.contains(Severity::error, std::string("Failed to parse: the offers reply: ")));
        EXPECT_TRUE(log.contains(Severity::error, c.told));
        // Checks that no record, whatever its severity, carries the hidden text.
        EXPECT_FALSE(log.contains("S3cr3t"));
    }
}

// At the readers' nesting bound the reply is read.
TEST_F(OffersProviderTest, AReplyAtTheNestingBoundIsRead) {
    // The object plus 255 arrays makes exactly 256 levels, the deepest that is still read.
    answer(200, R"({"data": [], "deep": )" + std::string(255, '[') + std::string(255, ']') + "}");
    auto provider = make();
    provider->fetch();
    ASSERT_TRUE(provider->getOffers().has_value());
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(OffersProviderTest, NumbersOfEveryJsonKind) {
    json offer = offerJson("a");
    // An integer zero and an unsigned million are two more JSON number kinds, and both are
    // accepted; zero points pass where -1 is refused.
    offer["conversion_points"] = 0;
    offer["conversion_price"] = 1000000u;
    answer(200, reply(json::array({offer})));
    auto provider = make();
    provider->fetch();
    ASSERT_TRUE(provider->getOffers().has_value());
    EXPECT_EQ(provider->getOffers()->at(0).conversion_points, 0.0);
    EXPECT_EQ(provider->getOffers()->at(0).conversion_price, 1000000.0);
}

TEST_F(OffersProviderTest, FailedRequestLeavesOffersAbsent) {
    // The newline in the body turns into a space in the log, and exactly one record is written.
    answer(500, "server\nbroke");
    auto provider = make();
    provider->fetch();
    EXPECT_FALSE(provider->getOffers().has_value());
    ASSERT_EQ(log.count(), 1u);
    // The reply body can't start a forged record of its own.
    EXPECT_TRUE(log.contains(Severity::error, "Failed to request data - 500 : server broke"));
}

TEST_F(OffersProviderTest, TransportFailureLeavesOffersAbsent) {
    // The status 7 and its message are logged in the same form as an HTTP error, and the offers
    // stay absent.
    answer(7, "Couldn't connect to server");
    auto provider = make();
    provider->fetch();
    EXPECT_FALSE(provider->getOffers().has_value());
    EXPECT_TRUE(log.contains(Severity::error, "Failed to request data - 7 : Couldn't connect to server"));
}

TEST_F(OffersProviderTest, ApiKeyNeverLogged) {
    answer(401, "Invalid API key");
    make()->fetch();
    // Scans every captured record, of any severity, for the configured key.
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.message.find("secret-key"), std::string::npos);
}

TEST_F(OffersProviderTest, RefusesNullConfigurationAndEmptyBaseUrl) {
    // A null configuration throws BadPtrException, and a client with an empty base URL makes the
    // constructor throw invalid_argument.
    EXPECT_THROW(app::OffersProvider(std::make_unique<FakeHttpClient>("https://api.test", exchange), nullptr,
                                     "d", "a"),
                 utils::BadPtrException);
    EXPECT_THROW(app::OffersProvider(std::make_unique<FakeHttpClient>("", exchange), &config, "d", "a"),
                 std::invalid_argument);
}

}  // namespace
