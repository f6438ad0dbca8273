#pragma once

#include "http/IClient.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace client_testing {

struct Request {
    std::string method;
    std::string url;
    std::string body;
    http::Headers headers;
};

// What a fake client received and what it answers next; shared, so a test keeps it after
// handing the client to its owner.
struct Exchange {
    std::vector<Request> requests;
    std::deque<http::Response> replies;  // one per request; none left: 200 with an empty body
};

class FakeHttpClient : public http::IClient {
  public:
    FakeHttpClient(std::string base, std::shared_ptr<Exchange> exchange_)
        : baseUrl(std::move(base)), exchange(std::move(exchange_)) {}

    std::string getBaseUrl() const override { return baseUrl; }
    http::Response get(const std::string& url, http::Headers headers) override {
        return answer({"GET", url, {}, std::move(headers)});
    }
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        return answer({"POST", url, body, std::move(headers)});
    }
    void download(const std::string&, const std::wstring&) override {}

  private:
    http::Response answer(Request request) {
        exchange->requests.push_back(std::move(request));
        if (exchange->replies.empty()) return {200, {}, {}};
        http::Response reply = std::move(exchange->replies.front());
        exchange->replies.pop_front();
        return reply;
    }

    std::string baseUrl;
    std::shared_ptr<Exchange> exchange;
};

}  // namespace client_testing
