/*
 * Sends telemetry pings to the activity backend, with the API key as a request header. The params
 * constructor builds a CURL client from the base URL and delegates to the constructor that takes
 * any client. telemetryPing checks its arguments, builds the query, posts the JSON and returns the
 * reply body, or logs and throws a RequestError.
 */
#include "common/ActivityApi.h"

#include "common/RequestError.h"
#include "http/BodyForLog.h"
#include "http/CURLClient.h"
#include "platform/log/Log.h"

#include <stdexcept>
#include <utility>

namespace common {

ActivityApi::ActivityApi(ActivityApiParams params)
    : ActivityApi(std::make_unique<http::CURLClient>(std::move(params.baseUrl), std::wstring()),
                  std::move(params.apiKey)) {}

ActivityApi::ActivityApi(std::unique_ptr<http::IClient> client_, std::string apiKey_)
    : BackendApi(std::move(client_)), apiKey(std::move(apiKey_)) {}

ActivityApi::~ActivityApi() = default;

http::Headers ActivityApi::getHeaders() {
    return keyHeaders(apiKey);
}

std::string ActivityApi::telemetryPing(const nlohmann::json& ping, const std::string& source,
                                       const std::string& productId, const std::string& distId,
                                       const std::string& env) {
    // An empty required argument throws before any request is sent.
    if (source.empty() || productId.empty() || distId.empty())
        throw std::invalid_argument("Missing required arguments: source, productId, distId");
    QueryParameters query{{"source", source}, {"productId", productId}, {"distId", distId}};
    // env is optional: when it is empty, the query has no env parameter.
    if (!env.empty()) query.emplace_back("env", env);
    // Invalid UTF-8 in a value is replaced rather than failing the whole ping.
    const std::string body = ping.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    http::Response response = post(makeUrl("/telemetry/ping", query), body);
    if (isSuccess(response.status)) return std::move(response.body);
    LOG_ERROR << "Failed to get remote data " << response.status << " : " << http::bodyForLog(response.body);
    // The body is logged before it is moved into the error, so the log still sees its text.
    throw RequestError(response.status, std::move(response.body));
}

}  // namespace common
