#pragma once

#include "http/Headers.h"
#include "http/Response.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

// How a connection reaches its server; CURLClient fills it in.
struct TransportOptions {
    // A CA certificate (PEM) trusted besides the system store; empty for the system store alone.
    std::string extraCaFile;
    // The limit of one whole attempt, connecting included.
    std::chrono::milliseconds timeout{10000};
    // Steady-clock nanoseconds after which no attempt may run (0: none); owned by the client.
    const std::atomic<std::int64_t>* deadline = nullptr;
    // A reply read into memory that would pass this fails the request.
    std::size_t maxReplyBytes = kMaxReplyBytes;
    // A download that would pass this fails and leaves the target as it was.
    std::uint64_t maxDownloadBytes = kMaxDownloadBytes;

    // Far above any reply of the services, far below what would strain the program.
    static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr std::uint64_t kMaxDownloadBytes = 512ull * 1024 * 1024;
};

// One request on one libcurl easy handle, on the calling thread. Only https addresses are reached,
// and a redirect is returned like any other reply, never followed.
class Connection {
  public:
    Connection(std::wstring cookiePath, const std::atomic<bool>* cancelFlag, TransportOptions options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setHeaders(Headers headers);
    Response get(const std::string& url);
    Response post(const std::string& url, const std::string& body);
    void download(const std::string& url, const std::wstring& target);

  private:
    Response performRequest(const std::string& url);
    void applyTls();
    // The attempt limit, shortened to the client's deadline; zero when the deadline has passed.
    std::chrono::milliseconds attemptTimeout() const;

    void* handle = nullptr;
    std::wstring cookiePath;
    Headers headers;
    const std::atomic<bool>* cancelFlag = nullptr;
    TransportOptions options;
    // A POST is repeated only when no connection was made, so the server never applies it twice.
    bool isPost = false;
};

}  // namespace http
