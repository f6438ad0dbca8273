#pragma once

#include "backend/Service.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace Poco::Net {
class HTTPServer;
}

namespace backend {

// HTTPS on 127.0.0.1 only, over the service; applies the script before each route.
class Server {
public:
    Server(Service& service, Script& script, RequestLog& log, const std::filesystem::path& certFile,
           const std::filesystem::path& keyFile, std::uint16_t port);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;

private:
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t boundPort = 0;
};

}  // namespace backend
