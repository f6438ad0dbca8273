#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace backend {

// The requests the service received (control requests aside), oldest first, for tests to read.
// Bounded in count and in body bytes: past either bound the oldest go first, so no client can
// make it grow without end.
class RequestLog {
  public:
    static constexpr std::size_t kMaxRequests = 2000;
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

    // A request whose "body" is a text.
    void add(nlohmann::json request);
    // All of them, or those of one path.
    nlohmann::json list(const std::string& path = std::string());
    void clear();

  private:
    struct Entry {
        nlohmann::json request;
        std::size_t bodyBytes = 0;
    };

    std::mutex mutex;
    std::deque<Entry> requests;
    std::size_t bodyBytes = 0;
};

}  // namespace backend
