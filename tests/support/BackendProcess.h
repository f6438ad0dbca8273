#pragma once

#include "http/CURLClient.h"
#include "tests/support/Ports.h"
#include "tests/support/Sandbox.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// Runs orbelin-backend on an ephemeral port of 127.0.0.1 with a fresh state folder for as long
// as the object lives, its control routes on; the control calls below carry the token that the
// backend wrote to its state folder. Start-up waits at most 10 s and raises std::runtime_error on
// failure.
class BackendProcess {
  public:
    // Extra command-line arguments, e.g. {"--api-key", "k"}; a state folder of the caller's to
    // see what a restart keeps (default: a fresh one).
    explicit BackendProcess(std::vector<std::string> extraArgs = {}, std::filesystem::path stateDir = {});
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT"
    std::string baseUrl() const;
    // The CA that signed the service's certificate.
    std::string caFile() const { return caFile_; }
    const std::filesystem::path& stateDir() const { return stateDir_; }

    // A client for baseUrl (default: the service) that trusts the service's CA.
    std::unique_ptr<http::CURLClient> client(const std::string& baseUrl) const;
    std::unique_ptr<http::CURLClient> client() const { return client(baseUrl()); }

    // The control routes: scripted steps, the request log and the stored state.
    void script(const nlohmann::json& steps);
    void clearScript();
    // Every request received (control requests aside), or those of one path.
    nlohmann::json requests(const std::string& path = std::string());
    void clearRequests();
    nlohmann::json state();
    void addWinner(const std::string& promotionId, const std::string& userId, std::int64_t prize);
    void putPromotion(const nlohmann::json& promotion);
    void putOffers(const nlohmann::json& offers);

  private:
    nlohmann::json control(const std::string& method, const std::string& path, const std::string& body);

    TempDir state_;
    std::filesystem::path stateDir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string caFile_;
    std::string controlToken_;
};

}  // namespace testing_support
