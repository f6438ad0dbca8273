#pragma once

#include "analytics/AnalyticsTracker.h"
#include "analytics/Event.h"

#include <chrono>
#include <memory>
#include <string>

namespace common {

// What the application tracks: screens with their history, button presses, events, the
// postback. Main thread only.
class AppAnalyticsTracker {
  public:
    AppAnalyticsTracker(std::unique_ptr<analytics::AnalyticsTracker> tracker, std::string appName,
                        std::string appVersion);

    void trackScreen(std::string screenName);
    void backToPreviousScreen();
    void trackButtonPress(std::string label);
    void trackEvent(std::string category, std::string action, std::string label);
    void trackPostback(std::string label);
    void track(std::unique_ptr<analytics::Event> event);
    // At shutdown: the queued hits are sent until the deadline at the latest.
    void limit(std::chrono::steady_clock::time_point deadline);

  private:
    std::unique_ptr<analytics::AnalyticsTracker> tracker;
    std::string appName;
    std::string appVersion;
    std::string currentScreen = "None";
    std::string previousScreen = "None";
};

}  // namespace common
