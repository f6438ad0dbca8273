/*
 * Runs an application tracker built on a Google Analytics tracker against the test backend's
 * "/collect" route, then checks what arrives. The tracker lives in an inner scope, so its
 * destructor delivers every queued hit before the backend's recorded requests are read. Each
 * recorded body is split into decoded key/value pairs by hitPairs. The test then checks the
 * protocol fields on every hit, the kind and order of the five hits, the postback's category and
 * action, and the percent-encoding of a label full of reserved characters.
 */
#include "analytics/GoogleAnalyticsTracker.h"
#include "analytics/UserAgent.h"
#include "common/AppAnalyticsTracker.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <Poco/URI.h>

#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Splits a recorded form body on '&' and each pair at its first '=', then percent-decodes only the
// value. For example, "t=screenview&cd=Menu" gives {t: screenview, cd: Menu}. Splitting comes
// before decoding, so an encoded "%26" inside a value never splits it. If a key repeats, the later
// pair wins. A pair with no '=' gets the whole pair text as both its key and its value, because
// npos + 1 wraps to 0.
std::map<std::string, std::string> hitPairs(const json& hit) {
    std::map<std::string, std::string> result;
    std::string body = hit["body"].get<std::string>();
    size_t start = 0;
    while (start < body.size()) {
        // find returns npos after the last '&', and std::min turns that into the body's end, so
        // the last pair is cut like the others.
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        std::string value;
        Poco::URI::decode(pair.substr(equals + 1), value);
        result[pair.substr(0, equals)] = value;
        start = end + 1;
    }
    return result;
}

// The application's tracking calls, as the stand-in collector receives them.
TEST(AppAnalyticsCollector, ScreensButtonsAndThePostbackArriveAsHits) {
    testing_support::BackendProcess backend;
    {
        analytics::GoogleAnalyticsTracker::Options options;
        options.collectorUrl = backend.baseUrl();
        // The dispatcher gets its HTTP client from the backend, so hits go to the process this
        // test started, at collectorUrl.
        options.dispatch.makeClient = [&backend] { return backend.client(""); };
        common::AppAnalyticsTracker tracker(
            std::make_unique<analytics::GoogleAnalyticsTracker>("machine-1", "UA-9-9", "1", std::move(options)),
            "Orbelin", "1.2.3");
        tracker.trackScreen("Version");
        tracker.trackScreen("Menu");
        // This sends a third screenview, for the screen shown before "Menu", which is why the
        // expected list has "screenview:Version" twice.
        tracker.backToPreviousScreen();
        // The label holds '&', '=', '%' and spaces, so it tests encoding both through hitPairs and
        // in the raw body.
        tracker.trackButtonPress("Sign in & win = 100%");
        tracker.trackPostback("machine-1");
    }  // destruction delivers what is still queued

    const json hits = backend.requests("/collect");
    // Five tracking calls, five hits, and nothing is batched or dropped.
    ASSERT_EQ(hits.size(), 5u);
    std::vector<std::string> kinds;
    for (const auto& hit : hits) {
        const auto pairs = hitPairs(hit);
        EXPECT_EQ(hit["headers"]["content-type"], "text/plain");
        EXPECT_EQ(pairs.at("v"), "1");
        EXPECT_EQ(pairs.at("tid"), "UA-9-9");
        EXPECT_EQ(pairs.at("cid"), "machine-1");
        // The system's own versions, as this machine reports them.
        const std::string agent = analytics::buildUserAgent();
        // The "ua" field must be absent rather than empty when this machine reports no user agent.
        if (agent.empty()) {
            EXPECT_EQ(pairs.count("ua"), 0u);
        } else {
            EXPECT_EQ(pairs.at("ua"), agent);
        }
        // Screenviews are told apart by their "cd" field and events by their "el" field, giving
        // keys such as "event:machine-1" for the postback.
        kinds.push_back(pairs.at("t") + ":" + (pairs.count("cd") ? pairs.at("cd") : pairs.at("el")));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"screenview:Version", "screenview:Menu", "screenview:Version",
                                               "event:Sign in & win = 100%", "event:machine-1"}));
    const auto postback = hitPairs(hits[4]);
    EXPECT_EQ(postback.at("ec"), "Sessions");
    EXPECT_EQ(postback.at("ea"), "Postback:1.2.3");
    // The postback carries no "sc" field at all.
    EXPECT_EQ(postback.count("sc"), 0u);
    // The raw body must encode a space as %20, not '+', and '&', '=' and '%' as %26, %3D and %25.
    EXPECT_NE(hits[3]["body"].get<std::string>().find("el=Sign%20in%20%26%20win%20%3D%20100%25"), std::string::npos);
}

}  // namespace
