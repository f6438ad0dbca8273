#include "tests/platform/updater/TestServer.h"

#include "tests/platform/updater/TestKeys.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <stdexcept>

namespace testing_support {
namespace {

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    // Holds the routes by shared_ptr, so a handler made on a server thread can still reach them.
    explicit Handler(std::shared_ptr<HttpsServer::Routes> routes) : routes_(std::move(routes)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        const std::string path = request.getURI();
        std::string body;
        bool found = false;
        {
            std::lock_guard lock(routes_->mutex);
            // Counted before the lookup, so unknown paths and /to-http are counted too.
            ++routes_->hits[path];
            if (auto it = routes_->bodies.find(path); it != routes_->bodies.end()) {
                body = it->second;
                found = true;
            }
        }
        // Checked before the body, so a body served at /to-http is never sent.
        if (path == "/to-http") return response.redirect("http://127.0.0.1:1/appcast.xml");
        // A found path keeps the default status 200; a missing one gets 404 with an empty body.
        if (!found) response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }

private:
    std::shared_ptr<HttpsServer::Routes> routes_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(std::shared_ptr<HttpsServer::Routes> routes) : routes_(std::move(routes)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // A new handler for each request, each sharing the same routes.
        return new Handler(routes_);
    }

private:
    std::shared_ptr<HttpsServer::Routes> routes_;
};

}  // namespace

HttpsServer::HttpsServer() {
    // Paired with uninitializeSSL in the destructor.
    Poco::Net::initializeSSL();
    const std::string d = folder_.path().string();
    // The IP subject alternative name lets a client that checks host names accept the certificate
    // at 127.0.0.1.
    folder_.write("san.cnf", "subjectAltName=IP:127.0.0.1\n");
    // A self-signed CA, then a server key and request, then the server certificate signed by that
    // CA with the IP extension; both are valid for two days.
    if (!run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
             "/ca.pem -days 2 -subj /CN=updater-test-ca && openssl req -newkey rsa:2048 -nodes -keyout " + d +
             "/server.key -out " + d + "/server.csr -subj /CN=127.0.0.1 && openssl x509 -req -in " + d +
             "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile " + d +
             "/san.cnf -out " + d + "/server.pem"))
        throw std::runtime_error("openssl could not make the test certificates");
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, d + "/server.key", d + "/server.pem", "",
                               Poco::Net::Context::VERIFY_NONE);
    // Port 0 lets the system pick a free port; 16 is the listen backlog.
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 16, context);
    port_ = socket.address().port();
    // The server gets the factory and the parameters as raw pointers and holds them from here on.
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(routes_), socket, new Poco::Net::HTTPServerParams);
    server_->start();
}

HttpsServer::~HttpsServer() {
    // true also aborts open connections, so none runs after the server is reset and SSL is shut
    // down.
    server_->stopAll(true);
    server_.reset();
    Poco::Net::uninitializeSSL();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsServer::caFile() const { return (folder_.path() / "ca.pem").string(); }

void HttpsServer::serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(routes_->mutex);
    routes_->bodies[path] = body;
}

std::size_t HttpsServer::hits(const std::string& path) const {
    std::lock_guard lock(routes_->mutex);
    auto it = routes_->hits.find(path);
    // 0 for a path never requested.
    return it == routes_->hits.end() ? 0 : it->second;
}

}  // namespace testing_support
