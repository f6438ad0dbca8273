#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace backend {

// What a scripted route does instead of (or before) its normal answer.
struct ScriptStep {
    std::string method;         // empty: any method
    std::string route;          // exact path, or a prefix ending in "*"
    std::string header;         // when not empty, only requests that carry this header (lower case)
    std::optional<std::string> value;  // with header: only those whose header has this value
    std::optional<int> status;  // without a status the route answers normally after the delay
    std::string body;           // repeated "repeat" times, so a test can ask for a large reply
    std::string contentType = "application/json";
    // Added in order; a name may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // Apply the request as the route would, then answer as scripted (drop, status) instead.
    bool apply = false;
    bool drop = false;     // close the connection without an answer
    bool chunked = false;  // send the body in chunks, without a Content-Length
    int times = 0;         // 0: every request from now on
};

// Steps by route, used in the order they were given; a step with times runs out and goes.
class Script {
  public:
    // One step object or an array of them; raises std::invalid_argument for a malformed one.
    void add(const nlohmann::json& steps);
    void clear();
    std::optional<ScriptStep> take(const std::string& method, const std::string& path,
                                   const std::map<std::string, std::string>& headers = {});

    static ScriptStep parseStep(const nlohmann::json& step);

  private:
    std::mutex mutex;
    std::deque<ScriptStep> steps;
};

}  // namespace backend
