#pragma once

#include "http/Headers.h"
#include "http/Response.h"

#include <string>

namespace http {

// A synchronous HTTP client. Transport failures come back as responses, never as exceptions.
// Implementations may be called from several threads at once.
class IClient {
  public:
    virtual ~IClient() = default;

    virtual std::string getBaseUrl() const = 0;
    // url is appended to the base URL as it is.
    virtual Response get(const std::string& url, Headers headers) = 0;
    virtual Response post(const std::string& url, const std::string& body, Headers headers) = 0;
    // Writes the reply body to target; a target that can't be opened requests nothing.
    virtual void download(const std::string& url, const std::wstring& target) = 0;
};

}  // namespace http
