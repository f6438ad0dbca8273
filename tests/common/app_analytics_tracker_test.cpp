/*
 * Checks that common::AppAnalyticsTracker turns screen views, button presses, events and postbacks
 * into parameter maps, which a RecordingTracker collects into the fixture's hits vector. Each test
 * then reads hits back in the order the calls were made. Screen history is checked through the
 * "cd" value of each hit, and the other hits are compared whole.
 */
#include "common/AppAnalyticsTracker.h"
#include "tests/common/RecordingTracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using analytics::Parameters;

class AppAnalyticsTrackerTest : public ::testing::Test {
  protected:
    std::vector<Parameters> hits;
    // Declared after hits because members are built in declaration order, and the RecordingTracker
    // keeps a reference to hits.
    common::AppAnalyticsTracker tracker{std::make_unique<common_test::RecordingTracker>(hits), "Orbelin", "1.2.3"};

    std::vector<std::string> screens() const {
        std::vector<std::string> result;
        // at throws on a hit without "cd", so this helper only suits tests that track nothing but
        // screens.
        for (const auto& hit : hits) result.push_back(hit.at("cd"));
        return result;
    }
};

TEST_F(AppAnalyticsTrackerTest, ScreensCarryTheApplicationAndTheMenuKeepsTheScreenUnderIt) {
    tracker.trackScreen("Dashboard");
    tracker.trackScreen("Menu");
    tracker.backToPreviousScreen();
    // A second back from the menu reports Dashboard again instead of going further back.
    tracker.backToPreviousScreen();
    EXPECT_EQ(screens(), (std::vector<std::string>{"Dashboard", "Menu", "Dashboard", "Dashboard"}));
    EXPECT_EQ(hits[0], (Parameters{{"t", "screenview"}, {"an", "Orbelin"}, {"av", "1.2.3"}, {"cd", "Dashboard"}}));
}

TEST_F(AppAnalyticsTrackerTest, GoingBackFollowsTheHistory) {
    // The expected list shows this reports a screen named "None".
    tracker.backToPreviousScreen();  // nothing seen yet
    tracker.trackScreen("Dashboard");
    tracker.trackScreen("Offers");
    tracker.backToPreviousScreen();
    // This back returns to Offers: going back swaps between the last two screens instead of
    // walking back through a stack.
    tracker.backToPreviousScreen();
    EXPECT_EQ(screens(), (std::vector<std::string>{"None", "Dashboard", "Offers", "Dashboard", "Offers"}));
}

TEST_F(AppAnalyticsTrackerTest, ButtonsEventsAndThePostback) {
    tracker.trackButtonPress("Claim");
    tracker.trackEvent("Offers", "Claimed", "offer-7");
    // The event action carries the version given at construction, here "Postback:1.2.3".
    tracker.trackPostback("machine-id");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0], (Parameters{{"t", "event"}, {"ec", "Buttons"}, {"ea", "Press"}, {"el", "Claim"}, {"ev", "0"}}));
    EXPECT_EQ(hits[1],
              (Parameters{{"t", "event"}, {"ec", "Offers"}, {"ea", "Claimed"}, {"el", "offer-7"}, {"ev", "0"}}));
    EXPECT_EQ(hits[2], (Parameters{{"t", "event"},
                                   {"ec", "Sessions"},
                                   {"ea", "Postback:1.2.3"},
                                   {"el", "machine-id"},
                                   {"ev", "0"}}));
}

TEST(AppAnalyticsTracker, WithoutATrackerOrAnEventNothingHappens) {
    // With no inner tracker, calls must do nothing and must not crash.
    common::AppAnalyticsTracker empty(nullptr, "Orbelin", "1.2.3");
    empty.trackScreen("Dashboard");
    empty.trackPostback("x");

    std::vector<Parameters> hits;
    common::AppAnalyticsTracker tracker(std::make_unique<common_test::RecordingTracker>(hits), "Orbelin", "1.2.3");
    // A null event must be dropped before it reaches RecordingTracker::track, which reads the
    // event's parameters.
    tracker.track(nullptr);
    EXPECT_TRUE(hits.empty());
}

}  // namespace
