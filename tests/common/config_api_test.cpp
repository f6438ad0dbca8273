/*
 * Tests the remote configuration client against a mocked HTTP client: the URL and headers it
 * builds, how it checks arguments, how it parses replies and how it logs failures. Each test
 * builds a fresh api with make(), which also points the fixture's client at the new mock, and only
 * then calls reply() to queue the one GET answer. The fixture saves that GET's URL and headers so
 * tests can compare them after the call. Replies are read into the small Record type or into
 * DistributionMatchResult, and parse failures are expected to surface as exceptions.
 */
#include "common/ConfigApi.h"
#include "common/RequestError.h"
#include "platform/json/Reader.h"
#include "tests/common/MockHttpClient.h"
#include "tests/support/LogCapture.h"
#include "utils/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using common::ConfigApi;
using common::DistributionMatchResult;
using nlohmann::json;
using platform::log::Severity;
using common_test::MockHttpClient;
using testing::_;
using testing::Return;
using testing::SaveArg;

namespace {

// Shared state: the mock the latest api owns, plus the URL and headers that reply() captured from
// its only GET.
class ConfigApiTest : public ::testing::Test {
  protected:
    // The client the api owns; valid while the api lives.
    MockHttpClient* client = nullptr;

    // Each call replaces client, so any expectation set through it applies only to the api
    // returned last.
    std::unique_ptr<ConfigApi> make(const std::string& anonId = "machine-1", const std::string& key = "k1") {
        auto owned = std::make_unique<MockHttpClient>("https://config.test");
        client = owned.get();
        // Ownership of the mock passes to the api, so client stays a non-owning pointer that
        // dangles once the api is destroyed.
        return std::make_unique<ConfigApi>(std::move(owned), key, anonId);
    }
    // Answers the next GET with status and body and keeps its URL.
    void reply(std::int32_t status, const std::string& body) {
        // WillOnce makes a second GET on the same api unexpected, so each read needs its own
        // reply() call before it.
        EXPECT_CALL(*client, get(_, _))
            .WillOnce(testing::DoAll(SaveArg<0>(&url), SaveArg<1>(&headers),
                                     Return(http::Response{status, body, {}})));
    }

    std::string url;
    http::Headers headers;
};

// The framework reads whatever record the product gives it; this one keeps the distribution id.
struct Record {
    std::string distId;
};
// Found by argument-dependent lookup, so getAppConfig<Record> can turn the reply JSON into a
// Record; a missing distId throws from at().
void from_json(const json& value, Record& record) {
    value.at("distId").get_to(record.distId);
}

// A well-formed match reply reused by the query tests, which only look at the URL.
const char* kMatchReply =
    R"({"distId": "d1", "installType": "web", "params": {"trackingId": "UA-1", "offerId": "o"}})";

}  // namespace

// Each bad input is refused in the constructor: a null client, a parameter set whose first field
// is empty, and an empty API key, whose exact message is pinned.
TEST_F(ConfigApiTest, Construction) {
    EXPECT_THROW(ConfigApi(nullptr, "k", "a"), utils::BadPtrException);
    EXPECT_THROW(ConfigApi(common::ConfigApiParams{"", "k", "a"}), std::invalid_argument);
    try {
        make("a", "");
        FAIL() << "accepted an empty key";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid API key");
    }
}

TEST_F(ConfigApiTest, AppConfigRequest) {
    auto api = make("");
    // The distId holds a space and an ampersand so the test can check query escaping.
    reply(200, R"({"distId": "d 1&x", "config": {}})");
    EXPECT_EQ(api->getAppConfig<Record>("orbelin", "d 1&x").distId, "d 1&x");
    // Percent-encoding turns the space into %20 and the ampersand into %26; an empty anonId is
    // sent as the placeholder n%2Fa rather than left empty.
    EXPECT_EQ(url, "/apps/config?productId=orbelin&distId=d%201%26x&anonId=n%2Fa");
    EXPECT_EQ(headers, (http::Headers{{"x-api-key", "k1"}}));
}

// Times(0) proves the argument check happens before any request is built.
TEST_F(ConfigApiTest, MissingArgumentsRequestNothing) {
    auto api = make();
    EXPECT_CALL(*client, get(_, _)).Times(0);
    // Returns the invalid_argument text, or a marker when nothing is thrown, so EXPECT_EQ can
    // compare messages directly.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // The two methods word their messages differently (argument versus arguments); each exact text
    // is pinned.
    EXPECT_EQ(message([&] { api->getAppConfig<Record>("", "d"); }),
              "Missing required argument: productId, distId");
    EXPECT_EQ(message([&] { api->getAppConfig<Record>("p", ""); }),
              "Missing required argument: productId, distId");
    EXPECT_EQ(message([&] { api->matchDistribution("", "d", "", "", {}); }),
              "Missing required arguments: productId, distId");
    EXPECT_EQ(message([&] { api->matchDistribution("p", "", "", "", {}); }),
              "Missing required arguments: productId, distId");
}

// Pins the parameter order: productId, distId and downloadDate come first (downloadDate even when
// empty), then anonId, then installerSessionId only when a session is given, then the extras
// sorted by name, and installType last. installType is web with no extras and installPath with
// any.
TEST_F(ConfigApiTest, MatchQuery) {
    const struct {
        const char* label;
        std::string downloadDate;
        std::string sessionId;
        common::ExtraParameters extra;
        const char* query;
    } cases[] = {
        {"no extra parameters",
         "",
         "",
         {},
         "productId=p&distId=d&downloadDate=&anonId=machine-1&installType=web"},
        {"session and date",
         "2026-01-02",
         "s 1",
         {},
         "productId=p&distId=d&downloadDate=2026-01-02&anonId=machine-1&installerSessionId=s%201&installType="
         "web"},
        {"campaign",
         "",
         "",
         {{"cid", "c&1"}},
         "productId=p&distId=d&downloadDate=&anonId=machine-1&cid=c%261&installType=installPath"},
        {"several, by name",
         "",
         "",
         {{"sid", "2"}, {"cid", "1"}, {"pbid", "\xc3\xa9"}},
         "productId=p&distId=d&downloadDate=&anonId=machine-1&cid=1&pbid=%C3%A9&sid=2&installType="
         "installPath"},
    };
    // A fresh api per case, because reply() allows only one GET per mock.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto api = make();
        reply(200, kMatchReply);
        api->matchDistribution("p", "d", c.downloadDate, c.sessionId, c.extra);
        EXPECT_EQ(url, std::string("/dist/match?") + c.query);
    }
}

// Only a reply with a string distId and a params object parses; a missing params, a numeric
// distId, non-JSON text and JSON with comments each throw a json exception.
TEST_F(ConfigApiTest, MatchReply) {
    const struct {
        const char* label;
        const char* body;
        std::optional<DistributionMatchResult> expected;
    } cases[] = {
        {"good", kMatchReply, DistributionMatchResult{"d1", "web", "UA-1", {"", "", "", "o", "", ""}}},
        {"no params", R"({"distId": "d1"})", std::nullopt},
        {"distId of another type", R"({"distId": 1, "params": {}})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"comments", R"({"distId": "d1", /* c */ "params": {}})", std::nullopt},
    };
    // The good case maps params.offerId into the fourth field of the tracking options, with the
    // other fields left empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto api = make();
        reply(200, c.body);
        if (c.expected) {
            EXPECT_EQ(api->matchDistribution("p", "d", "", "", {}), *c.expected);
        } else {
            EXPECT_THROW(api->matchDistribution("p", "d", "", "", {}), nlohmann::json::exception);
        }
    }
}

// Both replies are read within the readers' nesting bound; beyond it the raised text, which the
// caller logs, gives the place and the kind and never the reply's text (it carries keys).
TEST_F(ConfigApiTest, RepliesAreReadWithinTheNestingBound) {
    // The reply's object holds "deep", so that the whole is `depth` levels deep.
    const auto deep = [](const std::string& members, std::size_t depth) {
        // One object level plus depth-1 nested arrays gives depth levels in all; for depth 3 the
        // value of deep is [[]].
        return "{" + members + R"(, "apiKey": "S3cr3t", "deep": )" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    const struct {
        const char* reader;
        std::string members;
        std::function<void(ConfigApi&)> read;
    } readers[] = {
        {"app config", R"("distId": "d1")", [](ConfigApi& api) { api.getAppConfig<Record>("p", "d"); }},
        {"distribution match", R"("distId": "d1", "params": {})",
         [](ConfigApi& api) { api.matchDistribution("p", "d", "", "", {}); }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.reader);
        auto api = make();
        // 256 levels is the most either reader accepts; 257 must raise ReadError.
        reply(200, deep(r.members, 256));
        EXPECT_NO_THROW(r.read(*api));
        reply(200, deep(r.members, 257));
        try {
            r.read(*api);
            ADD_FAILURE() << "read";
        } catch (const platform::json::ReadError& e) {
            // The exact match proves the message gives only the limit and the key path, so the
            // planted apiKey value never appears in it.
            EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels in \"deep\"");
        }
    }
}

// Non-200 statuses are refused, including 204 with an empty body and a status outside the HTTP
// range that carries a transport message.
TEST_F(ConfigApiTest, RefusedReplyRaisesRequestError) {
    const struct {
        std::int32_t status;
        std::string body;
    } cases[] = {{404, "no such product"}, {204, ""}, {7, "Couldn't connect to server"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        testing_support::LogCapture log;
        auto api = make();
        reply(c.status, c.body);
        try {
            api->getAppConfig<Record>("p", "d");
            FAIL() << "no exception";
        } catch (const common::RequestError& e) {
            EXPECT_EQ(e.code, c.status);
            EXPECT_EQ(e.body, c.body);
            // The exception keeps the status and body for the caller, while its what() text gives
            // only the status.
            EXPECT_EQ(std::string(e.what()), "Request failed: " + std::to_string(c.status));
        }
        EXPECT_TRUE(log.contains(Severity::error,
                                 "Failed to get remote data " + std::to_string(c.status) + " : " + c.body));
        ASSERT_FALSE(log.entries().empty());
        // The last log entry is tagged with getConfig, so getAppConfig reports failures through
        // that shared method.
        EXPECT_EQ(log.entries().back().function, "common::ConfigApi::getConfig");
    }
}

// A failure body with CR and LF and 4000 filler bytes must yield exactly one log entry, free of
// line breaks and under 1100 characters, so a reply cannot forge extra log records or flood the
// log.
TEST_F(ConfigApiTest, RefusedReplyIsCutInTheLog) {
    testing_support::LogCapture log;
    auto api = make();
    reply(500, "line one\r\nforged record\n" + std::string(4000, 'x'));
    EXPECT_THROW(api->getAppConfig<Record>("p", "d"), common::RequestError);
    ASSERT_EQ(log.count(), 1u);
    const std::string message = log.entries().front().message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_EQ(message.find('\r'), std::string::npos);
    EXPECT_LT(message.size(), 1100u);
}

TEST_F(ConfigApiTest, ConfigurationSecretsStayOutOfTheLog) {
    testing_support::LogCapture log;
    // Logging is raised to verbose so any leak at any severity would be captured; the earlier
    // threshold is put back before the checks.
    const Severity threshold = platform::log::maxSeverity();
    platform::log::setMaxSeverity(Severity::verbose);
    auto api = make();
    reply(
        200,
        R"({"distId": "d", "config": {"api": {"apiKey": "secret-key"}, "extra": {"sentryDsn": "https://dsn-secret@x/1"}}})");
    api->getAppConfig<Record>("p", "d");
    platform::log::setMaxSeverity(threshold);
    // The request URL is logged, but neither the config values that contain "secret" nor the
    // x-api-key value k1.
    EXPECT_TRUE(log.contains("Make request to: /apps/config?productId=p"));
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_FALSE(log.contains("k1"));
}
