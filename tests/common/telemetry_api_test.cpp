/*
 * Tests how TelemetryApi wraps an event in a JSON envelope and posts it. make builds the api with
 * a mock HTTP client the api owns, and a dispatcher factory that records the URL and headers it
 * receives. The raw client pointer is kept only for setting expectations and is valid while that
 * api lives. toJson stamps the event with the current milliseconds; sendSync posts that text and
 * turns any reply but 200 into a RequestException.
 */
#include "common/RequestException.h"
#include "common/TelemetryApi.h"
#include "common/TelemetryUtils.h"
#include "tests/common/MockHttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using common::TelemetryApi;
using nlohmann::json;
using telemetry::Event;
using telemetry::EventType;
using common_test::MockHttpClient;
using testing::_;
using testing::Return;

namespace {

const std::string kUrl = "https://telemetry.test/v1/events?stream=app";

class TelemetryApiTest : public ::testing::Test {
  protected:
    // Each call replaces client, so expectations must be set on the mock of the api made last.
    std::unique_ptr<TelemetryApi> make(const std::string& key = "k1", const std::string& anonId = "anon-1") {
        auto owned = std::make_unique<MockHttpClient>(kUrl);
        client = owned.get();
        return std::make_unique<TelemetryApi>(
            common::TelemetryApiParams{kUrl, key, anonId, "orbelin", "0.17.0", "anon1700000000"},
            std::move(owned), [this](const std::string& url, const http::Headers& headers) {
                dispatcherUrl = url;
                dispatcherHeaders = headers;
                return std::make_unique<analytics::EventDispatcher>(url, headers);
            });
    }

    MockHttpClient* client = nullptr;
    std::string dispatcherUrl;
    http::Headers dispatcherHeaders;
};

}  // namespace

TEST_F(TelemetryApiTest, Envelope) {
    auto api = make();
    const struct {
        const char* label;
        EventType type;
        std::string name;
        json data;
        const char* typeName;
        const char* dataText;
    } cases[] = {
        {"info", EventType::Info, "FirstRun", {{"b", 1}, {"a", "x"}}, "Info", R"({"a":"x","b":1})"},
        {"error", EventType::Error, "External", nullptr, "Error", "null"},
        {"action", EventType::Action, "PostbackRequest", json::array({1, 2}), "Action", "[1,2]"},
        {"warning", EventType::Warning, "MultiInstance", "text", "Warning", R"("text")"},
        {"unknown", static_cast<EventType>(7), "Odd", 5, "Unknown", "5"},
        {"non-ASCII kept",
         EventType::Info,
         "\xc3\xa9v",
         {{"k", "\xe2\x82\xac"}},
         "Info",
         "{\"k\":\"\xe2\x82\xac\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The timestamp can't be predicted, so it is read back and bounded by clock readings taken
        // just before and after toJson.
        const std::int64_t before = common::unixTimeMilliseconds();
        const std::string text = api->toJson(Event(c.type, c.name, c.data));
        const std::int64_t after = common::unixTimeMilliseconds();
        const json envelope = json::parse(text);
        const std::int64_t stamp = envelope.at("@timestamp").get<std::int64_t>();
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        // The envelope is compact and its keys come out sorted at every level, so the input object
        // given b before a is written a first; a type value outside the enum is named Unknown.
        const std::string expected = "{\"@timestamp\":" + std::to_string(stamp) + ",\"data\":" + c.dataText +
                                     R"(,"info":{"anonId":"anon-1","name":")" + c.name +
                                     R"(","productId":"orbelin","sessionId":"anon1700000000","type":")" +
                                     c.typeName + R"(","version":"0.17.0"}})";
        EXPECT_EQ(text, expected);
    }
}

// Bytes that aren't valid UTF-8 in the anon id, event name and data are each replaced with the
// same three-byte sequence instead of making the dump throw; the two bad bytes before tail become
// two such sequences.
TEST_F(TelemetryApiTest, InvalidUtf8IsReplaced) {
    auto api = make("k1", "bad\xff");
    std::string text;
    ASSERT_NO_THROW(text = api->toJson(Event(EventType::Info, "n\xc3", {{"reason", "\xfe\xfftail"}})));
    const json envelope = json::parse(text);
    EXPECT_EQ(envelope["info"]["anonId"], "bad\xef\xbf\xbd");
    EXPECT_EQ(envelope["info"]["name"], "n\xef\xbf\xbd");
    EXPECT_EQ(envelope["data"]["reason"], "\xef\xbf\xbd\xef\xbf\xbdtail");
}

TEST_F(TelemetryApiTest, HeadersAndDispatcher) {
    {
        auto api = make("k1");
        const http::Headers expected{{"Content-Type", "application/json"}, {"x-api-key", "k1"}};
        EXPECT_EQ(api->getHeaders(), expected);
        EXPECT_EQ(dispatcherHeaders, expected);
        EXPECT_EQ(dispatcherUrl, kUrl);
    }
    // An empty key drops every header, Content-Type included, both from getHeaders and from what
    // the dispatcher receives.
    auto api = make("");
    EXPECT_TRUE(api->getHeaders().empty());
    EXPECT_TRUE(dispatcherHeaders.empty());
}

TEST_F(TelemetryApiTest, SendSyncPostsTheEnvelopeToTheTelemetryUrl) {
    auto api = make();
    std::string body;
    http::Headers headers;
    // The client was built with the full URL, so the post goes with an empty first argument;
    // arguments 1 and 2 are the body and the headers.
    EXPECT_CALL(*client, post("", _, _))
        .WillOnce(testing::DoAll(testing::SaveArg<1>(&body), testing::SaveArg<2>(&headers),
                                 Return(http::Response{200, "{}", {}})));
    api->sendSync(std::make_unique<Event>(EventType::Action, "PostbackRequest", json{{"p", 1}}));
    const json sent = json::parse(body);
    EXPECT_EQ(sent["info"]["type"], "Action");
    EXPECT_EQ(sent["info"]["name"], "PostbackRequest");
    EXPECT_EQ(sent["data"], (json{{"p", 1}}));
    EXPECT_EQ(headers.count("x-api-key"), 1u);
}

TEST_F(TelemetryApiTest, SendSyncRaisesForAnythingButOk) {
    const struct {
        std::int32_t status;
        std::string body;
    } cases[] = {{204, ""}, {500, "down"}, {401, "Invalid API key"}, {7, "Couldn't connect to server"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto api = make();
        std::string sent;
        EXPECT_CALL(*client, post("", _, _))
            .WillOnce(
                testing::DoAll(testing::SaveArg<1>(&sent), Return(http::Response{c.status, c.body, {}})));
        try {
            api->sendSync(std::make_unique<Event>(EventType::Action, "PostbackRequest", nullptr));
            FAIL() << "no exception";
        } catch (const common::RequestException& e) {
            // The exception carries the full telemetry URL and the exact body that was posted,
            // along with the reply.
            EXPECT_EQ(e.getMessage(), "Request failed");
            EXPECT_EQ(e.getUrl(), kUrl);
            EXPECT_EQ(e.getRequestBody(), sent);
            EXPECT_EQ(e.getResponseBody(), c.body);
            EXPECT_EQ(e.getStatusCode(), c.status);
        }
    }
}

TEST_F(TelemetryApiTest, NullEventsSendNothing) {
    auto api = make();
    // A null event is dropped before any post, by both send and sendSync, and raises nothing.
    EXPECT_CALL(*client, post(_, _, _)).Times(0);
    EXPECT_NO_THROW(api->sendSync(nullptr));
    EXPECT_NO_THROW(api->send(nullptr));
}
