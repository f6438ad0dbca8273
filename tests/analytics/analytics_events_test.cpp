/*
 * Checks the analytics pieces without a network: the parameters each event kind yields, the
 * query-string payload the tracker builds from those parameters, and the user agent built from
 * Windows and browser versions. Payloads are decoded by a local helper, so the order of pairs does
 * not matter. The tests count '&' separators to catch empty or repeated pairs.
 */
#include "analytics/GoogleAnalyticsTracker.h"
#include "analytics/InteractionEvent.h"
#include "analytics/ScreenEvent.h"
#include "analytics/SessionEvent.h"
#include "analytics/UserAgent.h"

#include <gtest/gtest.h>

#include <Poco/URI.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using analytics::Parameters;

namespace {

// The pairs of a payload, decoded, in a fixed order.
std::set<std::pair<std::string, std::string>> pairs(const std::string& payload) {
    std::set<std::pair<std::string, std::string>> result;
    size_t start = 0;
    // The test is `<=`, so an empty payload or a trailing '&' still yields one pair. For a pair
    // without '=', find gives npos and npos + 1 wraps to 0, so the value becomes the whole pair.
    while (start <= payload.size()) {
        const size_t end = std::min(payload.find('&', start), payload.size());
        const std::string pair = payload.substr(start, end - start);
        const size_t equals = pair.find('=');
        std::string value;
        Poco::URI::decode(pair.substr(equals + 1), value);
        result.emplace(pair.substr(0, equals), value);
        start = end + 1;
    }
    return result;
}

// name labels the case in SCOPED_TRACE; expected is the exact parameter list the event must
// return.
struct EventCase {
    const char* name;
    std::shared_ptr<analytics::Event> event;
    Parameters expected;
};

}  // namespace

// The last case shows that an empty action and an empty control are left out. The empty label
// stays, and "ev" is "0" in every event-type case.
TEST(AnalyticsEvents, EachKindGivesItsParametersOnce) {
    const std::vector<EventCase> cases = {
        {"interaction", std::make_shared<analytics::InteractionEvent>("Buttons", "Press", "Claim"),
         {{"t", "event"}, {"ec", "Buttons"}, {"ea", "Press"}, {"el", "Claim"}, {"ev", "0"}}},
        {"screen", std::make_shared<analytics::ScreenEvent>("Orbelin", "1.2.3", "Dashboard"),
         {{"t", "screenview"}, {"an", "Orbelin"}, {"av", "1.2.3"}, {"cd", "Dashboard"}}},
        {"session with all", std::make_shared<analytics::SessionEvent>("Postback:1.2.3", "x", "start"),
         {{"t", "event"}, {"ec", "Sessions"}, {"ea", "Postback:1.2.3"}, {"el", "x"}, {"ev", "0"}, {"sc", "start"}}},
        {"session without action and control", std::make_shared<analytics::SessionEvent>("", "", ""),
         {{"t", "event"}, {"ec", "Sessions"}, {"el", ""}, {"ev", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event->getParameters(), c.expected);
    }
}

TEST(AnalyticsPayload, EncodesValuesAsQueryComponents) {
    struct Case {
        std::string value;
        std::string encoded;
    };
    // Unreserved characters pass unchanged. A space becomes %20, not '+'. Every reserved sign, ':'
    // included, and each UTF-8 or control byte is percent-encoded with upper-case hex.
    const std::vector<Case> cases = {
        {"plain-._~AZaz09", "plain-._~AZaz09"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"", ""},
        {"Postback:1.0", "Postback%3A1.0"},
        {"+/?#@!$'()*,;[]%\"<>\\^`{|}", "%2B%2F%3F%23%40%21%24%27%28%29%2A%2C%3B%5B%5D%25%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xC3\xA9\n\r\t", "%C3%A9%0A%0D%09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // buildPayload is static, so one pair is enough to see the encoding of its value alone.
        EXPECT_EQ(analytics::GoogleAnalyticsTracker::buildPayload({{"el", c.value}}), "el=" + c.encoded);
    }
}

TEST(AnalyticsPayload, JoinsPairsAndSkipsNamelessOnes) {
    const std::string payload =
        analytics::GoogleAnalyticsTracker::buildPayload({{"t", "event"}, {"", "lost"}, {"el", "a&b"}, {"ev", "0"}});
    // The '&' inside "a&b" is encoded, so it does not split the pair; the pair with an empty name
    // is dropped.
    EXPECT_EQ(pairs(payload), (std::set<std::pair<std::string, std::string>>{
                                  {"t", "event"}, {"el", "a&b"}, {"ev", "0"}}));
    EXPECT_NE(payload.back(), '&');
    EXPECT_NE(payload.front(), '&');
    // Three pairs give exactly two separators, which rules out an empty or duplicated pair that
    // the set comparison would hide.
    EXPECT_EQ(std::count(payload.begin(), payload.end(), '&'), 2);
    EXPECT_EQ(analytics::GoogleAnalyticsTracker::buildPayload({}), "");
}

TEST(AnalyticsUserAgent, FollowsTheSystemVersions) {
    struct Case {
        std::string windows;
        std::string browser;
        std::string expected;
    };
    // Only the browser's major version is kept, followed by ".0": "11.1.19041.0" gives MSIE 11.0
    // and "2.40.5" gives MSIE 2.0. If either version is empty, the result is an empty string.
    const std::vector<Case> cases = {
        {"10.0", "11.1.19041.0", "Mozilla/5.0 (Windows NT 10.0; WOW64; MSIE 11.0)"},
        {"6.1", "9", "Mozilla/5.0 (Windows NT 6.1; WOW64; MSIE 9.0)"},
        {"6.1", "2.40.5", "Mozilla/5.0 (Windows NT 6.1; WOW64; MSIE 2.0)"},
        {"10.0", "", ""},
        {"", "11.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows + " / " + c.browser);
        EXPECT_EQ(analytics::buildUserAgent(c.windows, c.browser), c.expected);
    }
}
