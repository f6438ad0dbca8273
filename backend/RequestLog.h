#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace backend {

// Every request the service received (control requests aside), oldest first, for tests to read.
class RequestLog {
  public:
    void add(nlohmann::json request);
    // All of them, or those of one path.
    nlohmann::json list(const std::string& path = std::string());
    void clear();

  private:
    std::mutex mutex;
    nlohmann::json requests = nlohmann::json::array();
};

}  // namespace backend
