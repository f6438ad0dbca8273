/*
 * Sends get and post through the owned client with the headers the derived class returns from
 * getHeaders. checkResponse turns any status but 200 into a RequestException that carries the URL,
 * the request body, the reply body and the status.
 */
#include "common/BackendApi.h"

#include "common/RequestException.h"
#include "utils/Exceptions.h"

#include <Poco/URI.h>

#include <stdexcept>

namespace common {

BackendApi::BackendApi(std::unique_ptr<http::IClient> client_) : client(std::move(client_)) {
    // Checked before the base URL is read, so a null client raises rather than being dereferenced.
    utils::check_ptr(client);
    if (client->getBaseUrl().empty()) throw std::invalid_argument("Invalid URL");
}

BackendApi::~BackendApi() = default;

http::Response BackendApi::get(const std::string& url) {
    return client->get(url, getHeaders());
}

http::Response BackendApi::post(const std::string& url, const std::string& body) {
    return client->post(url, body, getHeaders());
}

bool BackendApi::isSuccess(std::int32_t status) {
    return status == 200;
}

void BackendApi::checkResponse(http::Response response, std::string_view url, std::string_view requestBody) {
    if (isSuccess(response.status)) return;
    throw RequestException("Request error", std::string(url), std::string(requestBody),
                           std::move(response.body), response.status);
}

std::string BackendApi::makeUrl(const std::string& path, const QueryParameters& query) {
    Poco::URI uri;
    uri.setPath(path);
    // Parameters keep the order of query, and a repeated name is added again rather than replaced.
    for (const auto& [name, value] : query) uri.addQueryParameter(name, value);
    return uri.toString();
}

http::Headers BackendApi::keyHeaders(const std::string& apiKey) {
    if (apiKey.empty()) return {};
    return {{"x-api-key", apiKey}};
}

http::Headers BackendApi::jsonHeaders(const std::string& apiKey) {
    // An empty key drops Content-Type as well, not just x-api-key.
    if (apiKey.empty()) return {};
    return {{"Content-Type", "application/json"}, {"x-api-key", apiKey}};
}

}  // namespace common
