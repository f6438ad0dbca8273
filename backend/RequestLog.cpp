/*
 * Keeps received requests in a deque under a mutex: add appends and then trims from the front,
 * list copies out the entries (all, or one path's), and clear empties it and resets the byte
 * count.
 */
#include "backend/RequestLog.h"

namespace backend {

void RequestLog::add(nlohmann::json request) {
    const auto body = request.find("body");
    const std::size_t bytes =
        body != request.end() && body->is_string() ? body->get_ref<const std::string&>().size() : 0;
    std::lock_guard lock(mutex);
    requests.push_back(Entry{std::move(request), bytes});
    bodyBytes += bytes;
    // Trims oldest first until both bounds hold, but never removes the newest entry, so a single
    // request whose body exceeds the byte bound still stays until the next add.
    while (requests.size() > kMaxRequests || (bodyBytes > kMaxBodyBytes && requests.size() > 1)) {
        bodyBytes -= requests.front().bodyBytes;
        requests.pop_front();
    }
}

nlohmann::json RequestLog::list(const std::string& path) {
    std::lock_guard lock(mutex);
    nlohmann::json selected = nlohmann::json::array();
    for (const auto& entry : requests)
        if (path.empty() || entry.request["path"] == path) selected.push_back(entry.request);
    return selected;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex);
    requests.clear();
    bodyBytes = 0;
}

}  // namespace backend
