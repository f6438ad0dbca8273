/*
 * Forwards formatted payloads to an owned EventDispatcher and bounds how long destruction keeps
 * the caller waiting. The destructor waits for an empty queue for up to emptyQueueWaitMs, cut to
 * what a deadline from limit leaves. It then destroys the dispatcher for its final drain.
 */
#include "analytics/AnalyticsTracker.h"

#include <algorithm>

namespace analytics {

AnalyticsTracker::AnalyticsTracker(std::string url, http::Headers headers)
    : AnalyticsTracker(std::move(url), std::move(headers), DispatchOptions{}) {}

AnalyticsTracker::AnalyticsTracker(std::string url, http::Headers headers, DispatchOptions options)
    : emptyQueueWaitMs(options.emptyQueueWaitMs),
      dispatcher(std::make_unique<EventDispatcher>(std::move(url), std::move(headers),
                                                   std::move(options.makeClient), options.shutdownBudget)) {}

AnalyticsTracker::~AnalyticsTracker() {
    std::int64_t waitMs = emptyQueueWaitMs;
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        // Example: 1200 ms left with a 3000 ms wait gives 1200; a deadline already passed gives 0.
        waitMs = std::clamp<std::int64_t>(left.count(), 0, waitMs);
    }
    dispatcher->waitUntilEmpty(waitMs);
    // The dispatcher's destruction gives what is left one attempt each.
    dispatcher.reset();
}

void AnalyticsTracker::limit(std::chrono::steady_clock::time_point deadline_) {
    // Only an earlier deadline is kept; a later or equal one returns without touching the
    // dispatcher.
    if (deadline && *deadline <= deadline_) return;
    deadline = deadline_;
    dispatcher->limit(deadline_);
}

void AnalyticsTracker::enqueue(std::string payload) {
    dispatcher->enqueue(std::move(payload));
}

}  // namespace analytics
