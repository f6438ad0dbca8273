/*
 * Turns the application's screens, presses and postbacks into analytics events for the wrapped
 * tracker and keeps one step of screen history for going back.
 */
#include "common/AppAnalyticsTracker.h"

#include "analytics/InteractionEvent.h"
#include "analytics/ScreenEvent.h"
#include "analytics/SessionEvent.h"

namespace common {

AppAnalyticsTracker::AppAnalyticsTracker(std::unique_ptr<analytics::AnalyticsTracker> tracker_,
                                         std::string appName_, std::string appVersion_)
    : tracker(std::move(tracker_)), appName(std::move(appName_)), appVersion(std::move(appVersion_)) {}

void AppAnalyticsTracker::trackScreen(std::string screenName) {
    // The menu is an overlay: leaving it goes back to the screen under it.
    if (currentScreen != "Menu") previousScreen = currentScreen;
    currentScreen = screenName;
    track(std::make_unique<analytics::ScreenEvent>(appName, appVersion, std::move(screenName)));
}

void AppAnalyticsTracker::backToPreviousScreen() {
    trackScreen(previousScreen);
}

void AppAnalyticsTracker::trackButtonPress(std::string label) {
    trackEvent("Buttons", "Press", std::move(label));
}

void AppAnalyticsTracker::trackEvent(std::string category, std::string action, std::string label) {
    track(std::make_unique<analytics::InteractionEvent>(std::move(category), std::move(action),
                                                        std::move(label)));
}

void AppAnalyticsTracker::trackPostback(std::string label) {
    // The category carries the version, as in "Postback:" followed by it; the third field is
    // empty.
    track(
        std::make_unique<analytics::SessionEvent>("Postback:" + appVersion, std::move(label), std::string()));
}

void AppAnalyticsTracker::track(std::unique_ptr<analytics::Event> event) {
    // Without a tracker, or with a null event, the event is dropped.
    if (tracker && event) tracker->track(std::shared_ptr<analytics::Event>(std::move(event)));
}

void AppAnalyticsTracker::limit(std::chrono::steady_clock::time_point deadline) {
    if (tracker) tracker->limit(deadline);
}

}  // namespace common
