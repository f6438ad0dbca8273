#pragma once

#include "http/IClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace http {

struct TransportOptions;

// libcurl client: every request on its own easy handle, up to three attempts of 10 s each.
// Only https is spoken; servers are verified (certificate and host name) against the system store
// plus the build's extra CA file, when it names one. Redirects are returned, not followed. A reply
// above 4 MiB fails with CURLE_FILESIZE_EXCEEDED (63), as does a download above its own bound.
class CURLClient : public IClient {
  public:
    CURLClient(std::string baseUrl, std::wstring cookiePath);

    std::string getBaseUrl() const override;
    Response get(const std::string& url, Headers headers) override;
    Response post(const std::string& url, const std::string& body, Headers headers) override;
    void download(const std::string& url, const std::wstring& target) override;

    // From now on a failed attempt is not repeated. Never undone.
    void cancel();
    // No attempt starts after this point and none runs past it; bounds a shutdown.
    void setDeadline(std::chrono::steady_clock::time_point deadline);

    // A PEM file of CA certificates trusted besides the system store (replaces the build's one).
    void setExtraCaFile(std::string path);
    // The limit of one attempt; 10 s unless a test shortens it.
    void setTimeout(std::chrono::milliseconds timeout);
    // The bound of a download; 512 MiB unless a test lowers it.
    void setMaxDownloadBytes(std::uint64_t bytes);

  private:
    TransportOptions transportOptions() const;

    std::string baseUrl;
    std::wstring cookiePath;
    std::atomic<bool> canceled{false};
    std::atomic<std::int64_t> deadline{0};
    std::string extraCaFile;
    std::chrono::milliseconds timeout{10000};
    std::uint64_t maxDownloadBytes;
};

}  // namespace http
