#pragma once

#include "backend/Service.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Poco::Net {
class HTTPServer;
class SecureServerSocket;
}  // namespace Poco::Net

namespace backend {

// HTTPS on 127.0.0.1 only, over the service; applies the script before each route.
// Construction binds the port without accepting connections; start() makes the port accept them,
// so a client that finds it open meets a service that is ready. A port that another socket holds
// is refused (std::runtime_error naming it) by the construction, or by start() where the other was
// still only bound.
class Server {
  public:
    // Request bodies above this size are answered with 413 and never held whole.
    static constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

    Server(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, std::uint16_t port);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The bound port, known before start.
    std::uint16_t port() const;
    // Serves until destruction; the service, script and log must outlive the server.
    void start(Service& service, Script& script, RequestLog& log);
    // A scripted delay; cut short when the server stops.
    void pause(std::chrono::milliseconds delay);

  private:
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::unique_ptr<Poco::Net::SecureServerSocket> socket;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t boundPort = 0;
};

}  // namespace backend
