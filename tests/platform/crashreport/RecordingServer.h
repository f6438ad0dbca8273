#pragma once

#include "tests/support/Sandbox.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

namespace crashreport_test {

// An https server on 127.0.0.1 with a throwaway self-signed certificate (certificateFile()); it records
// every request and answers each with the status set last.
class RecordingServer {
public:
    struct Request {
        std::string method;
        std::string uri;
        std::string auth;
        std::string contentType;
        std::string body;
    };
    struct Log {
        std::mutex mutex;
        std::vector<Request> requests;
        std::atomic<int> status{200};
    };

    RecordingServer();
    ~RecordingServer();

    unsigned port() const { return port_; }
    std::string certificateFile() const;
    void answer(int status) { log_->status = status; }
    std::vector<Request> requests() const;
    // Waits (bounded) until at least count requests arrived.
    bool waitForRequests(std::size_t count, std::chrono::seconds timeout) const;

private:
    testing_support::TempDir folder_;
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    std::unique_ptr<Poco::Net::HTTPServer> server_;
    unsigned port_ = 0;
};

}  // namespace crashreport_test
