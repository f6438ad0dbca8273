/*
 * Checks the app telemetry client with a fake HTTP client that records each request in a shared
 * exchange and returns queued replies. Postbacks are sent at once, one POST per call, and their
 * data is built from fixed members, the caller's extra object and the stored tracking params. A
 * transaction id is derived from the user id and the send time. Other tests cover the Kestro user
 * name derived from a machine GUID, the refusal exception, and the names and data of offer events.
 */
#include "app/core/AppTelemetry.h"

#include "common/RequestException.h"
#include "common/TelemetryUtils.h"
#include "tests/app/core/FakeHttpClient.h"
#include "tests/support/LogCapture.h"
#include "utils/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using app::AppTelemetry;
using app::OfferEvent;
using app::OfferEventType;
using nlohmann::json;
using platform::log::Severity;

namespace {

// Refused postbacks must report this URL, while the fake client records request paths relative to
// it.
const std::string kUrl = "https://telemetry.test/telemetry?source=app&env=prod";

class AppTelemetryTest : public ::testing::Test {
  protected:
    std::unique_ptr<AppTelemetry> make(const std::string& apiKey = "tele-key") {
        // Nothing is queued by these tests; the drain at destruction has nothing to wait for.
        return std::make_unique<AppTelemetry>(
            common::TelemetryApiParams{kUrl, apiKey, "anon-1", "orbelin", "0.17.0", "anon1700000000"},
            std::make_unique<client_testing::FakeHttpClient>(kUrl, exchange),
            [](const std::string& url, const http::Headers& headers) {
                // The factory builds a real dispatcher bound to the given URL and headers.
                return std::make_unique<analytics::EventDispatcher>(
                    url, headers, nullptr, std::chrono::milliseconds(100));
            });
    }

    // Sends one postback and returns its data, checking the transaction id against the clock.
    json postback(AppTelemetry& telemetry, const std::string& userId, json extra, double points = 5.0) {
        // The send is bracketed by two millisecond readings, so the transaction id's time lies
        // between them.
        const std::int64_t before = common::unixTimeMilliseconds();
        telemetry.sendPostbackEvent("config-1", userId, points, "Onboarding bonus", std::move(extra));
        const std::int64_t after = common::unixTimeMilliseconds();
        EXPECT_EQ(exchange->requests.size(), 1u);
        if (exchange->requests.empty()) return nullptr;
        const json envelope = json::parse(exchange->requests.back().body);
        exchange->requests.clear();
        json data = envelope.at("data");
        bool matched = false;
        // Tries every millisecond in range. For example, user "u1" at 1700000000123 must give the
        // first 16 hex digits of sha256("u11700000000123").
        for (std::int64_t t = before; t <= after && !matched; ++t)
            matched = data.value("transactionId", "") == common::sha256Hex(userId + std::to_string(t)).substr(0, 16);
        EXPECT_TRUE(matched) << data.dump();
        // Removing the time-based id lets cases compare the rest exactly.
        data.erase("transactionId");
        return data;
    }

    std::shared_ptr<client_testing::Exchange> exchange = std::make_shared<client_testing::Exchange>();
};

common::TrackingParams tracking(std::string publisherId, std::string uniqueId) {
    common::TrackingParams params;
    // campaignId is the same for every tracking case.
    params.campaignId = "camp";
    params.publisherId = std::move(publisherId);
    params.uniqueId = std::move(uniqueId);
    return params;
}

}  // namespace

TEST(KestroUserName, DerivedFromFirstGroupOfMachineGuid) {
    const struct {
        const char* guid;
        const char* name;
    } cases[] = {
        {"1a2b3c4d-0000-1111-2222-333344445555", "kesb3c4d"},
        {"00000000-0000-0000-0000-000000000000", "kes00000"},
        {"AB-CD", "kes"},
        {"abcd", "kesd"},
        {"", ""},
        {"-", ""},
    };
    // The name is "kes" plus the GUID's first group minus its first three characters: "1a2b3c4d"
    // gives "kesb3c4d". A group of three or fewer characters gives just "kes", and an empty group
    // gives "".
    for (const auto& c : cases) EXPECT_EQ(app::makeKestroUserName(c.guid), c.name) << c.guid;
    // A real machine GUID starts with eight characters, so its name also has eight.
    EXPECT_EQ(app::makeKestroUserName(utils::getMachineGuid()).size(), 8u);
}

TEST_F(AppTelemetryTest, TheOutboxsPostbackCarriesItsKey) {
    auto telemetry = make();
    telemetry->postPostback(json::object(), "key-1");
    ASSERT_EQ(exchange->requests.size(), 1u);
    // An outbox postback adds its Idempotency-Key to the usual content type and API key headers.
    EXPECT_EQ(exchange->requests[0].headers, (http::Headers{{"Content-Type", "application/json"},
                                                            {"Idempotency-Key", "key-1"},
                                                            {"x-api-key", "tele-key"}}));
}

TEST_F(AppTelemetryTest, PostbackIsOneSynchronousActionWithFiveFixedMembers) {
    auto telemetry = make();
    const std::int64_t before = common::unixTimeMilliseconds();
    telemetry->sendPostbackEvent("config-1", "user-1", 5.0, "Onboarding bonus", json());
    ASSERT_EQ(exchange->requests.size(), 1u);
    const auto& request = exchange->requests[0];
    EXPECT_EQ(request.method, "POST");
    // An empty URL means the post goes to kUrl itself.
    EXPECT_EQ(request.url, "");  // the telemetry URL itself
    EXPECT_EQ(request.headers, (http::Headers{{"Content-Type", "application/json"}, {"x-api-key", "tele-key"}}));

    const json envelope = json::parse(request.body);
    // Re-dumping the parsed body must reproduce it byte for byte, so the body is compact with keys
    // in ascending order.
    EXPECT_EQ(envelope.dump(), request.body);  // compact, keys ascending
    EXPECT_EQ(envelope["info"]["type"], "Action");
    EXPECT_EQ(envelope["info"]["name"], "PostbackRequest");
    EXPECT_GE(envelope["@timestamp"].get<std::int64_t>(), before);
    const std::string transactionId = envelope["data"]["transactionId"];
    EXPECT_EQ(transactionId.size(), 16u);
    EXPECT_EQ(transactionId.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Points are a double, so 5.0 is written as "5.0".
    EXPECT_EQ(envelope["data"].dump(), R"({"configId":"config-1","points":5.0,"reason":"Onboarding bonus",)"
                                       R"("transactionId":")" +
                                           transactionId + R"(","userId":"user-1"})");
}

// Tracking params add campaignId and publisherId, and empty tracking fields add nothing. For
// publisher "kestro", the uniqueId is dropped only when the user is this machine's Kestro user. A
// non-empty tracking uniqueId beats the one in extra. The fixed members always replace extra's.
TEST_F(AppTelemetryTest, PostbackMembersFromExtraAndTrackingParams) {
    const std::string machineUser = app::makeKestroUserName(utils::getMachineGuid());
    const struct {
        const char* label;
        common::TrackingParams params;
        std::string userId;
        json extra;
        json expected;  // without "transactionId"
    } cases[] = {
        {"empty extra, no tracking", {}, "u1", json::object(),
         {{"configId", "config-1"}, {"points", 5.0}, {"reason", "Onboarding bonus"}, {"userId", "u1"}}},
        {"kestro user of this machine loses uniqueId", tracking("kestro", "t"), machineUser,
         {{"uniqueId", "u"}, {"note", "n"}},
         {{"campaignId", "camp"}, {"configId", "config-1"}, {"note", "n"}, {"points", 5.0},
          {"publisherId", "kestro"}, {"reason", "Onboarding bonus"}, {"userId", machineUser}}},
        {"kestro, another user", tracking("kestro", ""), "other", {{"uniqueId", "u"}},
         {{"campaignId", "camp"}, {"configId", "config-1"}, {"points", 5.0}, {"publisherId", "kestro"},
          {"reason", "Onboarding bonus"}, {"uniqueId", "u"}, {"userId", "other"}}},
        {"tracking uniqueId wins over extra", tracking("pub", "t"), machineUser, {{"uniqueId", "u"}},
         {{"campaignId", "camp"}, {"configId", "config-1"}, {"points", 5.0}, {"publisherId", "pub"},
          {"reason", "Onboarding bonus"}, {"uniqueId", "t"}, {"userId", machineUser}}},
        {"extra uniqueId without tracking one", tracking("pub", ""), machineUser, {{"uniqueId", "u"}},
         {{"campaignId", "camp"}, {"configId", "config-1"}, {"points", 5.0}, {"publisherId", "pub"},
          {"reason", "Onboarding bonus"}, {"uniqueId", "u"}, {"userId", machineUser}}},
        {"fixed members replace extra ones", {}, "u1",
         {{"points", 99}, {"userId", "x"}, {"configId", "x"}, {"reason", "x"}, {"transactionId", "x"}},
         {{"configId", "config-1"}, {"points", 5.0}, {"reason", "Onboarding bonus"}, {"userId", "u1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto telemetry = make();
        telemetry->setTrackingParams(c.params);
        EXPECT_EQ(postback(*telemetry, c.userId, c.extra), c.expected);
    }
}

TEST_F(AppTelemetryTest, ExtraThatIsNotAnObjectIsLoggedAndLeftOut) {
    auto telemetry = make();
    telemetry->setTrackingParams(tracking("pub", "t"));
    testing_support::LogCapture log;
    EXPECT_EQ(postback(*telemetry, "u1", json::array({1})),
              json({{"configId", "config-1"}, {"points", 5.0}, {"reason", "Onboarding bonus"}, {"userId", "u1"}}));
    // Besides losing the array, the data also lacks the tracking members, so no merging happens at
    // all.
    EXPECT_TRUE(log.contains(Severity::error, "Failed to serialize postback params: "));
}

TEST_F(AppTelemetryTest, RefusedPostbackRaisesWithWhatWasSent) {
    const struct {
        int status;
        const char* body;
    } cases[] = {{500, "oops"}, {201, "{}"}, {7, "Couldn't connect to server"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto telemetry = make();
        exchange->replies.push_back({c.status, c.body, {}});
        try {
            telemetry->sendPostbackEvent("config-1", "u1", 1.5, "One day streak", json());
            ADD_FAILURE() << "no exception";
        } catch (const common::RequestException& e) {
            EXPECT_EQ(e.getMessage(), "Request failed");
            EXPECT_EQ(e.getStatusCode(), c.status);
            EXPECT_EQ(e.getUrl(), kUrl);
            EXPECT_EQ(e.getResponseBody(), c.body);
            // The exception carries the exact body sent and the reply's body and status.
            EXPECT_EQ(e.getRequestBody(), exchange->requests.back().body);
            // The exception goes into an "External" event: it must not carry the key.
            EXPECT_EQ(e.getRequestBody().find("tele-key"), std::string::npos);
        }
        EXPECT_EQ(exchange->requests.size(), 1u);  // never retried
        exchange->requests.clear();
    }
}

TEST_F(AppTelemetryTest, SettingOwnTrackingParamsChangesNothing) {
    auto telemetry = make();
    telemetry->setTrackingParams(tracking("pub", "t"));
    // Setting the same params a second time must leave the postback unchanged.
    telemetry->setTrackingParams(tracking("pub", "t"));
    const json data = postback(*telemetry, "u1", json());
    EXPECT_EQ(data.at("publisherId"), "pub");
    EXPECT_EQ(data.at("uniqueId"), "t");
}

TEST(OfferEvent, NamesAndData) {
    const struct {
        OfferEventType type;
        const char* name;
    } names[] = {
        {OfferEventType::Shown, "OfferShown"},
        {OfferEventType::Clicked, "OfferClicked"},
        {OfferEventType::Claimed, "OfferClaimed"},
        {OfferEventType::ClaimError, "OfferClaimError"},
        {static_cast<OfferEventType>(9), "OfferClaimError"},
        {static_cast<OfferEventType>(255), "OfferClaimError"},
    };
    // Every value past ClaimError, known or not, is named "OfferClaimError".
    for (const auto& c : names) EXPECT_EQ(app::offerEventName(c.type), c.name);

    const struct {
        const char* label;
        OfferEvent event;
        const char* data;
    } cases[] = {
        {"no user, no details", {OfferEventType::Shown, std::nullopt, std::nullopt, "o1", {}}, R"({"offerId":"o1"})"},
        {"user and points", {OfferEventType::Claimed, "alice", "p1", "o2", 12.5},
         R"({"activePartnerId":"p1","activeUserName":"alice","conversionPoints":12.5,"offerId":"o2"})"},
        {"error text", {OfferEventType::ClaimError, "bob", std::nullopt, "o3", std::string("Not installed")},
         R"({"activeUserName":"bob","error":"Not installed","offerId":"o3"})"},
    };
    // Members missing from the event are left out, and keys come out in ascending order.
    for (const auto& c : cases) EXPECT_EQ(AppTelemetry::offerEventData(c.event).dump(), c.data) << c.label;
}
