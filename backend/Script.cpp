/*
 * Turns JSON step descriptions into ScriptStep values and keeps them in a mutex-guarded deque in
 * the order given. take walks that deque for the first step whose method, header and route match a
 * request, returns a copy of it, and counts down its times. A step with times 0 stays and matches
 * every later request. Parsing happens before the lock, so add either appends every step it was
 * given or none of them.
 */
#include "backend/Script.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace backend {
namespace {

// Upper bound on a step's body after "repeat", since the repeated text is built whole in memory.
constexpr std::size_t kMaxBodyBytes = 256 * 1024 * 1024;

bool matches(const ScriptStep& step, const std::string& method, const std::string& path,
             const std::map<std::string, std::string>& headers) {
    if (!step.method.empty() && step.method != method) return false;
    if (!step.header.empty()) {
        const auto found = headers.find(step.header);
        if (found == headers.end() || (step.value && found->second != *step.value)) return false;
    }
    if (!step.route.empty() && step.route.back() == '*')
        return path.compare(0, step.route.size() - 1, step.route, 0, step.route.size() - 1) == 0;
    return step.route == path;
}

}  // namespace

// Only "route" is required. Every other key falls back to the ScriptStep default, and a value of
// the wrong JSON type throws from get, as add's callers expect.
ScriptStep Script::parseStep(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("route") || !json["route"].is_string())
        throw std::invalid_argument("a step needs a \"route\" text");
    ScriptStep step;
    step.route = json["route"].get<std::string>();
    step.method = json.value("method", std::string());
    step.header = json.value("header", std::string());
    // Lowered so that it compares with request header names, which the server lowers before
    // calling take.
    std::transform(step.header.begin(), step.header.end(), step.header.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (json.contains("value")) step.value = json["value"].get<std::string>();
    if (json.contains("status")) step.status = json["status"].get<int>();
    if (json.contains("body")) {
        const auto& body = json["body"];
        // A non-string body is stored as its compact JSON text, so {"a":1} becomes the text
        // {"a":1}.
        step.body = body.is_string() ? body.get<std::string>() : body.dump();
    }
    const int repeat = json.value("repeat", 1);
    // Bounded: the reply is built in memory.
    if (repeat < 1 || step.body.size() * static_cast<std::size_t>(repeat) > kMaxBodyBytes)
        throw std::invalid_argument("\"repeat\" must make a body of 1 to " + std::to_string(kMaxBodyBytes) +
                                    " bytes");
    // Example: body "ab" with repeat 3 is rebuilt as "ababab", with the space reserved once.
    if (repeat > 1) {
        std::string one = std::move(step.body);
        step.body.reserve(one.size() * static_cast<std::size_t>(repeat));
        for (int i = 0; i < repeat; ++i) step.body += one;
    }
    step.chunked = json.value("chunked", false);
    step.contentType = json.value("contentType", step.contentType);
    // Headers come as an object, or as [name, value] pairs when a name repeats.
    if (json.contains("headers")) {
        const auto& headers = json["headers"];
        if (headers.is_object()) {
            for (const auto& [name, value] : headers.items())
                step.headers.emplace_back(name, value.get<std::string>());
        } else {
            for (const auto& pair : headers)
                step.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
    }
    step.delay = std::chrono::milliseconds(json.value("delayMs", 0));
    step.drop = json.value("drop", false);
    step.apply = json.value("apply", false);
    // Zero leaves the step in place for good. A positive count removes it after that many matching
    // takes.
    step.times = json.value("times", 0);
    if (step.times < 0 || step.delay.count() < 0)
        throw std::invalid_argument("negative \"times\" or \"delayMs\"");
    return step;
}

void Script::add(const nlohmann::json& json) {
    // Collected first, so one malformed step in an array throws before any step of that array is
    // added.
    std::deque<ScriptStep> parsed;
    if (json.is_array()) {
        for (const auto& item : json) parsed.push_back(parseStep(item));
    } else {
        parsed.push_back(parseStep(json));
    }
    std::lock_guard lock(mutex);
    for (auto& step : parsed) steps.push_back(std::move(step));
}

void Script::clear() {
    std::lock_guard lock(mutex);
    steps.clear();
}

std::optional<ScriptStep> Script::take(const std::string& method, const std::string& path,
                                       const std::map<std::string, std::string>& headers) {
    std::lock_guard lock(mutex);
    // The first matching step in insertion order wins, so earlier steps shadow later ones for the
    // same request.
    for (auto it = steps.begin(); it != steps.end(); ++it) {
        if (!matches(*it, method, path, headers)) continue;
        ScriptStep step = *it;
        // The copy is taken before the decrement, so its times shows the count before this use.
        // With times 2, the first take leaves 1 and the second erases the step.
        if (it->times > 0 && --it->times == 0) steps.erase(it);
        return step;
    }
    return std::nullopt;
}

}  // namespace backend
