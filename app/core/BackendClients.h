#pragma once

#include "http/IClient.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace http {
class CURLClient;
}

namespace app {

// The HTTP clients of the backend clients whose requests run on the workers and at shutdown, so
// that a shutdown can bound all of them at once. Thread-safe.
class BackendClients {
  public:
    // A client for baseUrl (libcurl, the build's CA) that limit reaches.
    std::unique_ptr<http::IClient> make(const std::string& baseUrl);
    // From now on no attempt of these clients (also of those made later) starts after deadline, and
    // none runs past it.
    void limit(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex;
    std::vector<std::weak_ptr<http::CURLClient>> clients;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

}  // namespace app
