/*
 * Gives tests a gmock version of http::IClient whose get, post and download are mock methods, so
 * each test sets the calls it expects and the responses they return, while the base URL is a plain
 * string fixed at construction.
 */
#pragma once

#include "http/IClient.h"

#include <gmock/gmock.h>

#include <string>

namespace common_test {

// An HTTP client whose calls the test expects and answers.
class MockHttpClient : public http::IClient {
  public:
    explicit MockHttpClient(std::string baseUrl) : baseUrl(std::move(baseUrl)) {}
    // Not mocked: returns the constructor's URL, so code that builds requests from it needs no
    // expectation set.
    std::string getBaseUrl() const override { return baseUrl; }
    MOCK_METHOD(http::Response, get, (const std::string& url, http::Headers headers), (override));
    MOCK_METHOD(http::Response, post,
                (const std::string& url, const std::string& body, http::Headers headers), (override));
    MOCK_METHOD(void, download, (const std::string& url, const std::wstring& target), (override));

  private:
    std::string baseUrl;
};

}  // namespace common_test
