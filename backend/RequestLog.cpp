#include "backend/RequestLog.h"

namespace backend {

void RequestLog::add(nlohmann::json request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
}

nlohmann::json RequestLog::list(const std::string& path) {
    std::lock_guard lock(mutex);
    if (path.empty()) return requests;
    nlohmann::json selected = nlohmann::json::array();
    for (const auto& request : requests)
        if (request["path"] == path) selected.push_back(request);
    return selected;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex);
    requests = nlohmann::json::array();
}

}  // namespace backend
