#pragma once

#include "http/IClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// Base of every backend client: owns the HTTP client and adds the client's own headers.
class BackendApi {
  public:
    // Raises utils::BadPtrException for a null client, std::invalid_argument "Invalid URL"
    // for a client without base URL.
    explicit BackendApi(std::unique_ptr<http::IClient> client);
    virtual ~BackendApi();
    BackendApi(const BackendApi&) = delete;
    BackendApi& operator=(const BackendApi&) = delete;

    virtual http::Response get(const std::string& url);
    virtual http::Response post(const std::string& url, const std::string& body);
    // Only 200 counts as success.
    virtual bool isSuccess(std::int32_t status);
    // Raises common::RequestException "Request error" unless the reply succeeded.
    virtual void checkResponse(http::Response response, std::string_view url, std::string_view requestBody);
    virtual http::Headers getHeaders() = 0;

    using QueryParameters = std::vector<std::pair<std::string, std::string>>;
    // Path and query with every name and value percent-encoded (Poco::URI query parameters).
    static std::string makeUrl(const std::string& path, const QueryParameters& query);
    // "x-api-key" only; nothing at all for an empty key.
    static http::Headers keyHeaders(const std::string& apiKey);
    // "Content-Type": "application/json" and "x-api-key"; nothing at all for an empty key.
    static http::Headers jsonHeaders(const std::string& apiKey);

  protected:
    std::unique_ptr<http::IClient> client;
};

}  // namespace common
