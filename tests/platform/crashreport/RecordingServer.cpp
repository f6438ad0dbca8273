#include "tests/platform/crashreport/RecordingServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace crashreport_test {
namespace {

class Recorder : public Poco::Net::HTTPRequestHandler {
public:
    explicit Recorder(std::shared_ptr<RecordingServer::Log> log) : log_(std::move(log)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        RecordingServer::Request seen{request.getMethod(), request.getURI(), request.get("X-Sentry-Auth", ""),
                                      request.getContentType(), ""};
        Poco::StreamCopier::copyToString(request.stream(), seen.body);
        {
            std::lock_guard lock(log_->mutex);
            log_->requests.push_back(std::move(seen));
        }
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(log_->status.load()));
        response.setContentLength(2);
        response.send() << "{}";
    }

private:
    std::shared_ptr<RecordingServer::Log> log_;
};

class RecorderFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit RecorderFactory(std::shared_ptr<RecordingServer::Log> log) : log_(std::move(log)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Recorder(log_);
    }

private:
    std::shared_ptr<RecordingServer::Log> log_;
};

}  // namespace

RecordingServer::RecordingServer() {
    Poco::Net::initializeSSL();
    const std::string key = (folder_ / "key.pem").string();
    const std::string certificate = certificateFile();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + certificate +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key, certificate,
                                                             "", Poco::Net::Context::VERIFY_NONE);
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 16, context);
    port_ = socket.address().port();
    server_ = std::make_unique<Poco::Net::HTTPServer>(new RecorderFactory(log_), socket,
                                                      new Poco::Net::HTTPServerParams);
    server_->start();
}

RecordingServer::~RecordingServer() {
    server_->stopAll(true);
    server_.reset();
    Poco::Net::uninitializeSSL();
}

std::string RecordingServer::certificateFile() const { return (folder_ / "certificate.pem").string(); }

std::vector<RecordingServer::Request> RecordingServer::requests() const {
    std::lock_guard lock(log_->mutex);
    return log_->requests;
}

bool RecordingServer::waitForRequests(std::size_t count, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (requests().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace crashreport_test
