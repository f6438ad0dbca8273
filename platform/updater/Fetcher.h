#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::updater {

struct FetchResult {
    bool ok = false;
    long status = 0;  // HTTP status when a reply came
    std::string body;
    std::string error;
};

// Transfers of the updater; called on its worker thread. Both refuse anything but https and stop
// soon after cancel turns true.
class IFetcher {
  public:
    virtual ~IFetcher() = default;
    virtual FetchResult fetchText(const std::string& url, std::size_t maxBytes,
                                  const std::atomic<bool>& cancel) = 0;
    virtual FetchResult download(const std::string& url, const std::filesystem::path& target,
                                 std::uint64_t maxBytes, const std::atomic<bool>& cancel) = 0;
};

// libcurl with certificate checks; the system store plus an extra CA file when one is named.
class CurlFetcher : public IFetcher {
  public:
    explicit CurlFetcher(std::string extraCaFile);
    FetchResult fetchText(const std::string& url, std::size_t maxBytes,
                          const std::atomic<bool>& cancel) override;
    FetchResult download(const std::string& url, const std::filesystem::path& target, std::uint64_t maxBytes,
                         const std::atomic<bool>& cancel) override;

  private:
    std::string extraCaFile_;
};

}  // namespace platform::updater
