#pragma once

#include "backend/RequestLog.h"
#include "backend/Script.h"
#include "backend/Store.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace backend {

struct Request {
    std::string method;
    std::string path;                            // decoded
    std::string rawQuery;                        // as sent
    std::map<std::string, std::string> query;    // decoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    bool chunked = false;
};

struct ServiceOptions {
    // When not empty, backend routes answer 401 unless "x-api-key" carries it.
    std::string apiKey;
    int pingIntervalSeconds = 300;
    std::string appcastVersion = "0.17.0";
    std::filesystem::path stateDir;
    // When not empty, the "/_control/" routes answer requests whose "x-control-token" carries it;
    // when empty they are not served at all.
    std::string controlToken;
};

// The routes of the backend, the web-analytics collector, the update feed and the crash-report
// intake, plus the control routes under "/_control/" that tests use. Nothing changes after
// construction but what the store, script and log guard themselves.
class Service {
  public:
    // baseUrl: "https://127.0.0.1:PORT", the service's own address in its replies.
    Service(Store& store, Script& script, RequestLog& log, ServiceOptions options, std::string baseUrl);

    static bool isControl(const std::string& path);
    // 404 while control is off, 403 without the token, else the control route's answer.
    Reply control(const Request& request);
    // A POST with an "Idempotency-Key" is applied once: a repeat answers the first reply.
    Reply route(const Request& request);
    // The refusal of a backend route's request without the key; empty when it may go on. Needs
    // only the head, so a refused body is never held.
    std::optional<Reply> refuseWithoutKey(const Request& request) const;
    static nlohmann::json toJson(const Request& request);

  private:
    Reply dispatch(const Request& request);
    Reply config(const Request& request);
    Reply distMatch(const Request& request);
    Reply telemetry(const Request& request);
    Reply ping(const Request& request);
    Reply offers(const Request& request);
    Reply promotions(const Request& request);
    Reply winners(const Request& request);
    Reply join(const Request& request);
    Reply addEntries(const Request& request);
    Reply collect(const Request& request);
    Reply appcast(const Request& request);
    Reply crashReport(const Request& request, const std::string& project);
    Reply download(const std::string& name);
    Reply staticFile(const std::string& name);

    Store& store;
    Script& script;
    RequestLog& log;
    const ServiceOptions options;
    const std::string baseUrl;
};

}  // namespace backend
