#include "analytics/EventDispatcher.h"

#include "http/CURLClient.h"
#include "http/TimeLeft.h"
#include "platform/log/Log.h"

#include <pthread.h>

namespace analytics {

EventDispatcher::EventDispatcher(std::string url_, http::Headers headers_)
    : EventDispatcher(std::move(url_), std::move(headers_), {}, kShutdownBudget) {}

EventDispatcher::EventDispatcher(std::string url_, http::Headers headers_, ClientFactory makeClient_,
                                 std::chrono::milliseconds shutdownBudget_)
    : url(std::move(url_)),
      headers(std::move(headers_)),
      makeClient(std::move(makeClient_)),
      shutdownBudget(shutdownBudget_) {
    worker = std::thread(&EventDispatcher::process, this);
}

EventDispatcher::~EventDispatcher() {
    {
        std::lock_guard lock(waitMutex);
        shutdownDeadline = std::chrono::steady_clock::now() + shutdownBudget;
        if (limitDeadline && *limitDeadline < shutdownDeadline) shutdownDeadline = *limitDeadline;
        stopped = true;
    }
    {
        std::lock_guard lock(clientMutex);
        if (activeClient) limitClient(*activeClient);
    }
    wakeUp.notify_one();
    if (worker.joinable()) worker.join();
}

void EventDispatcher::enqueue(std::string payload) {
    {
        std::lock_guard lock(queueMutex);
        queue.push_back(std::move(payload));
    }
    // Taking the wait mutex here means the wake-up can't fall between the worker's test and its wait.
    { std::lock_guard lock(waitMutex); }
    wakeUp.notify_one();
}

std::optional<std::string> EventDispatcher::pop() {
    std::lock_guard lock(queueMutex);
    if (queue.empty()) return std::nullopt;
    std::string front = std::move(queue.front());
    queue.pop_front();
    return front;
}

void EventDispatcher::clear() {
    std::lock_guard lock(queueMutex);
    queue.clear();
}

void EventDispatcher::waitUntilEmpty(std::int64_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(queueMutex);
            if (queue.empty()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(timeoutMs)) return;
    }
}

void EventDispatcher::limit(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(waitMutex);
        if (limitDeadline && *limitDeadline <= deadline) return;
        limitDeadline = deadline;
    }
    std::lock_guard lock(clientMutex);
    if (activeClient) activeClient->setDeadline(deadline);
}

// From now on one attempt per request, none past the shutdown deadline.
void EventDispatcher::limitClient(http::CURLClient& client) {
    client.cancel();
    client.setDeadline(shutdownDeadline);
}

// Read as the client reads its deadline, so no payload is tried with no time left.
bool EventDispatcher::outOfTime() const {
    return http::timeLeft(shutdownDeadline).count() == 0;
}

// Worker thread.
void EventDispatcher::process() {
    pthread_setname_np(pthread_self(), "dispatcher");
    std::unique_ptr<http::CURLClient> client;
    try {
        client =
            makeClient ? makeClient() : std::make_unique<http::CURLClient>(std::string(), std::wstring());
        {
            std::lock_guard lock(clientMutex);
            activeClient = client.get();
        }
        bool shuttingDown = false;
        // Payloads of the last drain that the budget left unsent, whether skipped or refused for time.
        std::size_t dropped = 0;
        for (;;) {
            {
                std::unique_lock lock(waitMutex);
                wakeUp.wait(lock, [this] {
                    if (stopped) return true;
                    std::lock_guard queueLock(queueMutex);
                    return !queue.empty();
                });
            }
            for (;;) {
                if (stopped && !shuttingDown) {
                    // The last drain: one attempt each, and all of it within the budget.
                    shuttingDown = true;
                    std::lock_guard lock(waitMutex);
                    limitClient(*client);
                }
                if (shuttingDown && outOfTime()) {
                    std::lock_guard lock(queueMutex);
                    dropped += queue.size();
                    queue.clear();
                    break;
                }
                auto payload = pop();
                if (!payload) break;
                if (payload->empty()) continue;
                // One payload's failure must not cost the ones behind it.
                try {
                    const http::Response response = client->post(url, *payload, headers);
                    // Refused unsent for lack of time: lost to the budget like the skipped ones.
                    if (shuttingDown && !response.sent && outOfTime()) ++dropped;
                } catch (const std::exception& e) {
                    LOG_ERROR << "exception in invoker: " << e.what();
                }
            }
            // Stop only after a drain that began once the stop was seen, so nothing queued is skipped.
            if (shuttingDown) {
                if (dropped > 0) {
                    LOG_WARNING << "Dropped " << dropped << " queued payloads at shutdown";
                }
                break;
            }
        }
    } catch (...) {
        LOG_ERROR << "exception in invoker";
        clear();
        stopped = true;
    }
    std::lock_guard lock(clientMutex);
    activeClient = nullptr;
}

}  // namespace analytics
