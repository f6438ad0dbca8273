#pragma once

#include "backend/Service.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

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
    // A scripted delay; cut short when the server stops.
    void pause(std::chrono::milliseconds delay);

  private:
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t boundPort = 0;
};

}  // namespace backend
