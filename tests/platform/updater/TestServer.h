#pragma once

#include "tests/support/Sandbox.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Poco::Net {
class HTTPServer;
}

namespace testing_support {

// An https server on 127.0.0.1 with a certificate of a CA made for the test (caFile()).
// Routes: path -> body (status 200); "/to-http" redirects to plain http; anything else is 404.
class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();

    std::string url(const std::string& path) const;
    std::string caFile() const;
    void serve(const std::string& path, const std::string& body);
    std::size_t hits(const std::string& path) const;

    struct Routes {
        mutable std::mutex mutex;
        std::map<std::string, std::string> bodies;
        std::map<std::string, std::size_t> hits;
    };

private:
    TempDir folder_;
    std::shared_ptr<Routes> routes_ = std::make_shared<Routes>();
    std::unique_ptr<Poco::Net::HTTPServer> server_;
    unsigned port_ = 0;
};

}  // namespace testing_support
