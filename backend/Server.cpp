#include "backend/Server.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <thread>

namespace backend {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void send(Poco::Net::HTTPServerResponse& response, const Reply& reply) {
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    response.setContentType(reply.contentType);
    for (const auto& [name, value] : reply.headers) response.add(name, value);
    response.setContentLength(static_cast<std::streamsize>(reply.body.size()));
    response.send().write(reply.body.data(), static_cast<std::streamsize>(reply.body.size()));
}

class Handler : public Poco::Net::HTTPRequestHandler {
  public:
    Handler(Server& server_, Service& service_, Script& script_, RequestLog& log_)
        : server(server_), service(service_), script(script_), log(log_) {}

    void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
        // The head and the body go out as separate writes; no waiting for the client's ACK between.
        static_cast<Poco::Net::HTTPServerRequestImpl&>(in).socket().setNoDelay(true);
        Request request;
        request.method = in.getMethod();
        Reply reply;
        try {
            const Poco::URI uri(in.getURI());
            request.path = uri.getPath();
            request.rawQuery = uri.getRawQuery();
            for (const auto& [name, value] : uri.getQueryParameters()) request.query[name] = value;
        } catch (const Poco::Exception&) {
            send(out, Reply{400, R"({"message":"Bad request target"})", "application/json", {}});
            return;
        }
        for (const auto& [name, value] : in) request.headers[lower(name)] = value;
        Poco::StreamCopier::copyToString(in.stream(), request.body);

        if (Service::isControl(request.path)) {
            send(out, service.control(request));
            return;
        }
        log.add(Service::toJson(request));
        if (auto step = script.take(request.method, request.path)) {
            if (step->delay.count() > 0) server.pause(step->delay);
            if (step->drop) {
                // Reset the connection before any answer; the throw keeps the server from writing one.
                auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(in).socket();
                socket.setLinger(true, 0);
                socket.close();
                throw Poco::Exception("dropped by script");
            }
            if (step->status) {
                send(out, Reply{*step->status, step->body, step->contentType, step->headers});
                return;
            }
        }
        try {
            reply = service.route(request);
        } catch (const std::exception& e) {
            reply = Reply{500, nlohmann::json{{"message", e.what()}}.dump(), "application/json", {}};
        }
        send(out, reply);
    }

  private:
    Server& server;
    Service& service;
    Script& script;
    RequestLog& log;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
  public:
    Factory(Server& server_, Service& service_, Script& script_, RequestLog& log_)
        : server(server_), service(service_), script(script_), log(log_) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(server, service, script, log);
    }

  private:
    Server& server;
    Service& service;
    Script& script;
    RequestLog& log;
};

}  // namespace

Server::Server(Service& service, Script& script, RequestLog& log, const std::filesystem::path& certFile,
               const std::filesystem::path& keyFile, std::uint16_t port) {
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, keyFile.string(), certFile.string(), "",
        Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", port), 64, context);
    boundPort = socket.address().port();
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(32);
    params->setMaxQueued(64);
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(15, 0));
    server =
        std::make_unique<Poco::Net::HTTPServer>(new Factory(*this, service, script, log), socket, params);
    server->start();
}

Server::~Server() {
    {
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopSignal.notify_all();
    if (server) server->stopAll(true);
}

void Server::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(stopMutex);
    stopSignal.wait_for(lock, delay, [this] { return stopping; });
}

std::uint16_t Server::port() const {
    return boundPort;
}

}  // namespace backend
