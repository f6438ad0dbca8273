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
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace backend {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What a refused body may still be read for, so that the client gets to read the refusal.
constexpr std::uint64_t kMaxDrainBytes = 64ull * 1024 * 1024;

void discard(std::istream& stream) {
    char buffer[65536];
    for (std::uint64_t total = 0; stream && total < kMaxDrainBytes;) {
        stream.read(buffer, sizeof buffer);
        if (stream.gcount() <= 0) break;
        total += static_cast<std::uint64_t>(stream.gcount());
    }
}

// The body, read up to the limit; false (and the rest read and dropped) when it is longer.
bool readBody(Poco::Net::HTTPServerRequest& in, std::string& body) {
    std::istream& stream = in.stream();
    if (in.hasContentLength() && in.getContentLength64() > static_cast<std::int64_t>(Server::kMaxBodyBytes)) {
        discard(stream);
        return false;
    }
    char buffer[65536];
    while (stream) {
        stream.read(buffer, sizeof buffer);
        const auto count = static_cast<std::size_t>(stream.gcount());
        if (count == 0) break;
        if (body.size() + count > Server::kMaxBodyBytes) {
            body.clear();
            discard(stream);
            return false;
        }
        body.append(buffer, count);
    }
    return true;
}

void send(Poco::Net::HTTPServerResponse& response, const Reply& reply) {
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    response.setContentType(reply.contentType);
    for (const auto& [name, value] : reply.headers) response.add(name, value);
    if (reply.chunked)
        response.setChunkedTransferEncoding(true);
    else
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
        if (!Service::isControl(request.path)) {
            if (auto refusal = service.refuseWithoutKey(request)) {
                // Its head is logged, its body read only to let the client see the answer.
                discard(in.stream());
                log.add(Service::toJson(request));
                send(out, *refusal);
                return;
            }
        }
        if (!readBody(in, request.body)) {
            send(out, Reply{413,
                            nlohmann::json{{"message", "Request body larger than " +
                                                           std::to_string(Server::kMaxBodyBytes) + " bytes"}}
                                .dump(),
                            "application/json",
                            {}});
            return;
        }

        if (Service::isControl(request.path)) {
            send(out, service.control(request));
            return;
        }
        log.add(Service::toJson(request));
        if (auto step = script.take(request.method, request.path, request.headers)) {
            if (step->delay.count() > 0) server.pause(step->delay);
            // Applied as a real server would, whose answer is then lost or replaced.
            if (step->apply) {
                reply = routed(request);
                if (!step->drop && !step->status) {
                    send(out, reply);
                    return;
                }
            }
            if (step->drop) {
                // Reset the connection before any answer; the throw keeps the server from writing one.
                auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(in).socket();
                socket.setLinger(true, 0);
                socket.close();
                throw Poco::Exception("dropped by script");
            }
            if (step->status) {
                send(out, Reply{*step->status, step->body, step->contentType, step->headers, step->chunked});
                return;
            }
        }
        send(out, routed(request));
    }

  private:
    Reply routed(const Request& request) {
        try {
            return service.route(request);
        } catch (const std::exception& e) {
            return Reply{500, nlohmann::json{{"message", e.what()}}.dump(), "application/json", {}};
        }
    }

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

// A port that another socket holds, named: Poco's own text says neither which port nor that the
// start failed.
[[noreturn]] void refusePort(std::uint16_t port, const Poco::Exception& e) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + e.message());
}

}  // namespace

Server::Server(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
               std::uint16_t port) {
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, keyFile.string(), certFile.string(), "",
        Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
    socket = std::make_unique<Poco::Net::SecureServerSocket>(context);
    // Bound but not listening: a connection now is refused, not left waiting for a service. The
    // address is reused, so a restart finds its port free while the last run's connections wait
    // out their TIME_WAIT; the port is not (SO_REUSEPORT), so a second server never shares it.
    try {
        socket->bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
    } catch (const Poco::Exception& e) {
        refusePort(port, e);
    }
    boundPort = socket->address().port();
}

void Server::start(Service& service, Script& script, RequestLog& log) {
    if (server) return;
    // Two servers may both bind a port while neither listens yet; the second to listen is refused.
    try {
        socket->listen(64);
    } catch (const Poco::Exception& e) {
        refusePort(boundPort, e);
    }
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(32);
    params->setMaxQueued(64);
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(15, 0));
    server =
        std::make_unique<Poco::Net::HTTPServer>(new Factory(*this, service, script, log), *socket, params);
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
