#include "analytics/AnalyticsTracker.h"

namespace analytics {

AnalyticsTracker::AnalyticsTracker(std::string url, http::Headers headers)
    : AnalyticsTracker(std::move(url), std::move(headers), DispatchOptions{}) {}

AnalyticsTracker::AnalyticsTracker(std::string url, http::Headers headers, DispatchOptions options)
    : emptyQueueWaitMs(options.emptyQueueWaitMs),
      dispatcher(std::make_unique<EventDispatcher>(std::move(url), std::move(headers),
                                                   std::move(options.makeClient), options.shutdownBudget)) {}

AnalyticsTracker::~AnalyticsTracker() {
    dispatcher->waitUntilEmpty(emptyQueueWaitMs);
    // The dispatcher's destruction gives what is left one attempt each.
    dispatcher.reset();
}

void AnalyticsTracker::enqueue(std::string payload) { dispatcher->enqueue(std::move(payload)); }

}  // namespace analytics
