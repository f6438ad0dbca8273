/*
 * Tests of the sweepstakes client. Each test builds the API over a FakeHttpClient that shares one
 * Exchange with the fixture. answer() queues the replies the fake returns, and the fake records
 * every request it receives. The tests then check the recorded method, path, headers and body, or
 * the values parsed from a reply, or the exception or log record a bad reply produces. Several
 * tests check that text from a reply that cannot be read never reaches an error message or a log
 * record.
 */
#include "app/core/SweepstakesApi.h"

#include "FakeHttpClient.h"
#include "common/RequestException.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

using client_testing::Exchange;
using client_testing::FakeHttpClient;
using nlohmann::json;

namespace {

// Builds the client's parameters from the base URL, the key, an anon id, a product, a version and
// a mail domain. The anon id holds a space and an ampersand, so every expected query shows them
// encoded as %20 and %26.
app::SweepstakesApiParams params(const std::string& apiKey = "secret-key") {
    return {"https://api.test", apiKey, "anon 1&x", "orbelin", "0.17.0", "orbelin.app"};
}

class SweepstakesApiTest : public ::testing::Test {
  protected:
    // Each call makes a new client over a new fake, but all of them share this fixture's exchange.
    // Requests from every client made in a test therefore land in one list.
    std::unique_ptr<app::SweepstakesApi> make(const std::string& apiKey = "secret-key") {
        return std::make_unique<app::SweepstakesApi>(
            params(apiKey), std::make_unique<FakeHttpClient>("https://api.test", exchange));
    }
    // Queues one reply with this status and body and no headers.
    void answer(std::int32_t status, std::string body) {
        exchange->replies.push_back({status, std::move(body), {}});
    }
    // Uses back(), so at least one request must have been recorded before it is called.
    const client_testing::Request& last() const { return exchange->requests.back(); }

    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
};

// The headers expected whenever a key is given. The key matches the default "secret-key" from
// params().
const http::Headers kJsonHeaders{{"Content-Type", "application/json"}, {"x-api-key", "secret-key"}};

TEST_F(SweepstakesApiTest, PromotionsRequest) {
    answer(200, "[]");
    make()->getPromotions();
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().url,
              "/sweepstakes/promotions?product_id=orbelin&anon_id=anon%201%26x&app_version=0.17.0");
    EXPECT_EQ(last().headers, kJsonHeaders);
}

// The user id is the same text in the winners query (encoded) and in both post bodies.
TEST_F(SweepstakesApiTest, HostileValuesAreEncodedOrEscaped) {
    auto api = make();
    // The user id holds a space, &, =, #, a quote, a newline and non-ASCII bytes, so both URL
    // encoding and JSON escaping are exercised.
    const std::string user = "a b&c=d#\"\n\xc3\xa9";
    const std::string partner = "p/1?";
    const std::string promotion = "pr&omo=1";
    answer(200, "[]");
    api->checkWinner(user, partner, promotion);
    EXPECT_EQ(last().method, "GET");
    // The winners query carries the id as user, "_", partner, "@" and domain, all percent-encoded.
    // That is why "/", "?" and "@" show up as %2F, %3F and %40.
    EXPECT_EQ(last().url,
              "/sweepstakes/winners?product_id=orbelin&anon_id=anon%201%26x"
              "&user_id=a%20b%26c%3Dd%23%22%0A%C3%A9_p%2F1%3F%40orbelin.app"
              "&promotion_id=pr%26omo%3D1&app_version=0.17.0");
    EXPECT_EQ(last().headers, kJsonHeaders);

    api->joinSweepstake(user, partner, promotion);
    EXPECT_EQ(last().method, "POST");
    // Joining puts only the promotion in the query. The composed id goes in the body instead.
    EXPECT_EQ(last().url,
              "/sweepstakes/join-sweepstake?product_id=orbelin&anon_id=anon%201%26x"
              "&promotion_id=pr%26omo%3D1&app_version=0.17.0");
    // In the JSON body only the quote and the newline are escaped. "/", "&" and the non-ASCII
    // bytes stay as they are.
    EXPECT_EQ(last().body, "{\"email\":\"a b&c=d#\\\"\\n\xc3\xa9_p/1?@orbelin.app\"}");
    EXPECT_EQ(last().headers, kJsonHeaders);

    api->addEntries(promotion, {user, partner, "Active time", 100});
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().url,
              "/sweepstakes/add-entries?product_id=orbelin&anon_id=anon%201%26x"
              "&promotion_id=pr%26omo%3D1&app_version=0.17.0");
    // The expected keys are in alphabetical order: description, email, points.
    EXPECT_EQ(last().body,
              "{\"description\":\"Active time\",\"email\":\"a "
              "b&c=d#\\\"\\n\xc3\xa9_p/1?@orbelin.app\",\"points\":100}");
    // The points must be written as an unsigned JSON number, not as a signed or float one.
    EXPECT_EQ(json::parse(last().body)["points"].type(), json::value_t::number_unsigned);

    // The outbox's post of the same entries: the same route and body, with the post's key.
    const std::string body = last().body;
    // The outbox's post differs from addEntries only by the Idempotency-Key header, which carries
    // the key passed in.
    api->postEntries(promotion, {user, partner, "Active time", 100}, "5d0c6a1e-7f3b-4c2d-9e8a-1b2c3d4e5f60");
    EXPECT_EQ(last().body, body);
    http::Headers keyed = kJsonHeaders;
    keyed.emplace("Idempotency-Key", "5d0c6a1e-7f3b-4c2d-9e8a-1b2c3d4e5f60");
    EXPECT_EQ(last().headers, keyed);
}

TEST_F(SweepstakesApiTest, InvalidUtf8InABodyIsReplacedNotThrown) {
    auto api = make();
    EXPECT_NO_THROW(api->joinSweepstake("bad\xff", "p", "1"));
    // The invalid byte shows up in the body as the three bytes of the UTF-8 replacement character,
    // and no exception is thrown.
    EXPECT_EQ(last().body, "{\"email\":\"bad\xef\xbf\xbd_p@orbelin.app\"}");
}

// With an empty key, none of the four calls sends any header at all, not even Content-Type.
TEST_F(SweepstakesApiTest, NoHeadersWithoutKey) {
    auto api = make("");
    answer(200, "[]");
    api->getPromotions();
    api->checkWinner("u", "p", "1");
    api->joinSweepstake("u", "p", "1");
    api->addEntries("1", {"u", "p", "Active time", 1});
    ASSERT_EQ(exchange->requests.size(), 4u);
    for (const auto& request : exchange->requests) EXPECT_TRUE(request.headers.empty()) << request.url;
}

// A 404 is queued before each call. Each exception must carry the status, the fixed message, the
// full URL (base plus recorded path), an empty request body even for the posts, and the reply's
// body.
TEST_F(SweepstakesApiTest, EveryOperationRaisesOnNon200) {
    auto api = make();
    const std::vector<std::function<void()>> calls = {[&] { api->getPromotions(); },
                                                      [&] { api->checkWinner("u", "p", "1"); },
                                                      [&] { api->joinSweepstake("u", "p", "1"); },
                                                      [&] {
                                                          api->addEntries("1", {"u", "p", "Active time", 5});
                                                      }};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        answer(404, "not here");
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << " did not raise";
        } catch (const common::RequestException& e) {
            EXPECT_EQ(e.getStatusCode(), 404);
            EXPECT_EQ(e.getMessage(), "Request error");
            EXPECT_EQ(e.getUrl(), "https://api.test" + last().url);
            EXPECT_EQ(e.getRequestBody(), "");
            EXPECT_EQ(e.getResponseBody(), "not here");
        }
    }
}

// A status of 28 with a timeout text is queued here, and the exception reports that same number as
// its status code.
TEST_F(SweepstakesApiTest, TransportFailureRaises) {
    answer(28, "Operation timed out");
    try {
        make()->getPromotions();
        ADD_FAILURE();
    } catch (const common::RequestException& e) {
        EXPECT_EQ(e.getStatusCode(), 28);
    }
}

// Unknown keys such as "extra" are ignored. A fractional start of 10.9 becomes 10, and an end at
// INT64_MAX is still accepted.
TEST_F(SweepstakesApiTest, PromotionsParse) {
    answer(200, R"([{"id": "s1", "title": "5000", "start_ts": 100, "end_ts": 200, "extra": 1},
                    {"id": "s2", "title": "Grand prize", "start_ts": 10.9, "end_ts": 9223372036854775807}])");
    const auto list = make()->getPromotions();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "s1");
    EXPECT_EQ(list[0].title, "5000");
    EXPECT_EQ(list[0].start_ts, 100);
    EXPECT_EQ(list[0].end_ts, 200);
    EXPECT_EQ(list[1].id, "s2");
    EXPECT_EQ(list[1].title, "Grand prize");
    EXPECT_EQ(list[1].start_ts, 10);
    EXPECT_EQ(list[1].end_ts, INT64_MAX);
}

TEST_F(SweepstakesApiTest, EmptyPromotionsList) {
    answer(200, "[]");
    EXPECT_TRUE(make()->getPromotions().empty());
}

// The name becomes the test's suffix. The error text only has to appear somewhere in the
// exception's what().
struct BadPromotions {
    const char* name;
    std::string body;
    const char* error;  // part of the raised text
};

class PromotionsRefusal : public SweepstakesApiTest, public ::testing::WithParamInterface<BadPromotions> {};

// Builds an array with one valid promotion, then changes one key of it. An empty literal removes
// the key, and any other literal replaces the value. For example, ("id", "7") gives an id that is
// the number 7.
std::string promotion(const char* key, const std::string& literal) {
    json item = {{"id", "s"}, {"title", "100"}, {"start_ts", 1}, {"end_ts", 2}};
    if (literal.empty())
        item.erase(key);
    else
        item[key] = json::parse(literal);
    return json::array({item}).dump();
}

TEST_P(PromotionsRefusal, Raises) {
    answer(200, GetParam().body);
    auto api = make();
    try {
        api->getPromotions();
        ADD_FAILURE() << "accepted " << GetParam().body;
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
    }
}

// The nesting bound is 256: the outer array plus 256 inner ones makes 257 levels. A title must
// read as a number from 0 to 2147483647, so " -250" and 2147483648 are refused. An end of 2^63,
// even written as a float, is out of range. Only the out-of-range title's own text is quoted in
// the error.
INSTANTIATE_TEST_SUITE_P(
    Replies, PromotionsRefusal,
    ::testing::Values(
        BadPromotions{"NotJson", "<html>", "JSON unreadable at byte 1: syntax error"},
        BadPromotions{"Empty", "", "JSON unreadable at byte 1: syntax error"},
        BadPromotions{"Comments", "[] // c", "JSON unreadable at byte 4: syntax error"},
        BadPromotions{"Cut", R"([{"id": "S3cr3t)", "JSON unreadable at byte 16 in \"id\": syntax error"},
        BadPromotions{"Nested257Levels", "[" + std::string(256, '[') + std::string(256, ']') + "]",
                      "JSON nested deeper than 256 levels"},
        BadPromotions{"Object", "{}", "type must be array, but is object"},
        BadPromotions{"ElementNotObject", "[1]", "cannot use at() with number"},
        BadPromotions{"MissingId", promotion("id", ""), "key 'id' not found"},
        BadPromotions{"MissingEnd", promotion("end_ts", ""), "key 'end_ts' not found"},
        BadPromotions{"NumberId", promotion("id", "7"), "type must be string, but is number"},
        BadPromotions{"NullTitle", promotion("title", "null"), "type must be string, but is null"},
        BadPromotions{"BooleanStart", promotion("start_ts", "true"), "type must be number, but is boolean"},
        BadPromotions{"TextEnd", promotion("end_ts", "\"2\""), "type must be number, but is string"},
        BadPromotions{"NegativeStart", promotion("start_ts", "-1"), "start_ts out of range"},
        BadPromotions{"HugeUnsignedEnd", promotion("end_ts", "18446744073709551615"), "end_ts out of range"},
        BadPromotions{"HugeFloatEnd", promotion("end_ts", "1e300"), "end_ts out of range"},
        BadPromotions{"TwoToThe63", promotion("end_ts", "9223372036854775808.0"), "end_ts out of range"},
        BadPromotions{"NegativePrize", promotion("title", "\" -250\""), "title out of range"},
        BadPromotions{"HugePrize", promotion("title", "\"2147483648\""), "title out of range"},
        BadPromotions{"HugePrizeWithText", promotion("title", "\"99999999999999999999999 points\\n\""),
                      "title out of range: \"99999999999999999999999 points\\n\""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A reply that does not read raises with the place and the kind, never the reply's text.
TEST_F(SweepstakesApiTest, AnUnreadableReplyIsToldWithoutItsText) {
    // Each body hides the token inside the part that cannot be read, including a number too large
    // to hold. The message must name a byte position but never repeat the token.
    for (const std::string& body : {std::string("<html>S3cr3t"), std::string(R"([{"id": "S3cr3t)"),
                                    std::string(R"([{"id": "S3cr3t", "start_ts": 1e999}])")}) {
        SCOPED_TRACE(body);
        answer(200, body);
        try {
            make()->getPromotions();
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).find("S3cr3t"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("JSON unreadable at byte "), std::string::npos) << e.what();
        }
    }
}

// At the readers' nesting bound the promotions are read.
TEST_F(SweepstakesApiTest, PromotionsAtTheNestingBoundAreRead) {
    // The outer array, the item object and these 254 arrays add up to exactly 256 levels, the
    // deepest the reader accepts.
    const std::string deep = std::string(254, '[') + std::string(254, ']');
    answer(200, R"([{"id": "s", "title": "100", "start_ts": 1, "end_ts": 2, "deep": )" + deep + "}]");
    ASSERT_EQ(make()->getPromotions().size(), 1u);
}

TEST_F(SweepstakesApiTest, PrizeEdgesAccepted) {
    // Each of these titles is accepted and kept word for word. That includes "-0", a leading plus,
    // trailing text and an empty title, even though " -250" is refused above.
    for (const char* title : {"0", "-0", "2147483647", "+5", "12 points", ""}) {
        answer(200, json::array({{{"id", "s"}, {"title", title}, {"start_ts", 1}, {"end_ts", 2}}}).dump());
        EXPECT_EQ(make()->getPromotions().at(0).title, title);
    }
}

struct WinnerReply {
    std::string body;
    bool won;
};

class WinnerTest : public SweepstakesApiTest, public ::testing::WithParamInterface<WinnerReply> {};

// A win is any reply that reads as JSON other than [], {} or null. So "", 0 and false each count
// as a win, while empty text, non-JSON, comments and replies nested too deep do not.
TEST_P(WinnerTest, WonOnlyForNonEmptyJson) {
    answer(200, GetParam().body);
    EXPECT_EQ(make()->checkWinner("u", "p", "1"), GetParam().won) << GetParam().body;
}

// Arrays nested so that the whole reply, an object, is `depth` levels deep.
std::string winnerAtDepth(std::size_t depth) {
    // The object is one level and the arrays add depth - 1 more, so depth must be at least 1. For
    // example, winnerAtDepth(256) is the object plus 255 arrays.
    return R"({"user": "S3cr3t", "deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(Replies, WinnerTest,
                         ::testing::Values(WinnerReply{"[]", false}, WinnerReply{"{}", false},
                                           WinnerReply{"null", false}, WinnerReply{"", false},
                                           WinnerReply{"not json", false}, WinnerReply{"[1] /* c */", false},
                                           WinnerReply{R"([{"promotion_id": "1", "prize": 5}])", true},
                                           WinnerReply{R"({"won": true})", true}, WinnerReply{"\"\"", true},
                                           WinnerReply{"0", true}, WinnerReply{"false", true},
                                           WinnerReply{winnerAtDepth(256), true},
                                           WinnerReply{winnerAtDepth(257), false}));

// A winners reply that does not read is no win, and is told by the place and the kind of the
// fault, never by its text.
TEST_F(SweepstakesApiTest, AnUnreadableWinnersReplyIsToldWithoutItsText) {
    // For each unreadable winners reply, the call must report no win, log exactly one error record
    // with the expected text, and never log the token.
    const struct {
        const char* name;
        std::string body;
        const char* told;
    } cases[] = {
        {"empty", "",
         "Failed to read the winners reply: [json.exception.parse_error.101] JSON unreadable at byte 1"},
        {"not JSON", "<html>S3cr3t",
         "Failed to read the winners reply: [json.exception.parse_error.101] JSON unreadable at byte 1: "
         "syntax error"},
        {"nested 257 levels", winnerAtDepth(257),
         "Failed to read the winners reply: JSON nested deeper than 256 levels in \"deep\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture log;
        answer(200, c.body);
        EXPECT_FALSE(make()->checkWinner("u", "p", "1"));
        EXPECT_EQ(log.count(), 1u);
        EXPECT_TRUE(log.contains(platform::log::Severity::error, c.told));
        EXPECT_FALSE(log.contains("S3cr3t"));
    }
    // At the bound: a win, and nothing told.
    testing_support::LogCapture log;
    // At exactly 256 levels the reply reads, so it counts as a win and nothing is logged.
    answer(200, winnerAtDepth(256));
    EXPECT_TRUE(make()->checkWinner("u", "p", "1"));
    EXPECT_EQ(log.count(), 0u);
}

// Built from the parameters alone, with no HTTP client. An empty base URL must make the
// constructor throw invalid_argument with the text "Invalid URL".
TEST(SweepstakesApiConstruction, RefusesEmptyBaseUrl) {
    app::SweepstakesApiParams p = params();
    p.baseUrl.clear();
    try {
        app::SweepstakesApi api(p);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid URL");
    }
}

TEST_F(SweepstakesApiTest, UserIdForm) {
    // The id is the user, "_", the partner, "@" and the domain from the parameters.
    EXPECT_EQ(make()->sweepstakesUserId("jane", "P1"), "jane_P1@orbelin.app");
}

}  // namespace
