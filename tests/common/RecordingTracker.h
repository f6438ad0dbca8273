#pragma once

#include "analytics/AnalyticsTracker.h"

#include <memory>
#include <vector>

namespace common_test {

// Records the parameters of every tracked event; its dispatcher never posts.
class RecordingTracker : public analytics::AnalyticsTracker {
  public:
    explicit RecordingTracker(std::vector<analytics::Parameters>& hits) : AnalyticsTracker("", {}), hits(hits) {}
    void track(std::shared_ptr<analytics::Event> event) override { hits.push_back(event->getParameters()); }

  private:
    std::vector<analytics::Parameters>& hits;
};

}  // namespace common_test
