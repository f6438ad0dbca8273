/*
 * Hands out HTTP clients that share one libcurl client with a registry of weak references, so that
 * limit can push a single deadline onto every client still alive. make builds the libcurl client,
 * applies any deadline already set, prunes dead entries and wraps the client in SharedClient;
 * limit stores the deadline for later clients and sets it on the live ones.
 */
#include "app/core/BackendClients.h"

#include "http/CURLClient.h"

#include <utility>

namespace app {
namespace {

// Shares the client with the registry, which may outlive it.
class SharedClient : public http::IClient {
  public:
    explicit SharedClient(std::shared_ptr<http::CURLClient> client_) : client(std::move(client_)) {}

    std::string getBaseUrl() const override { return client->getBaseUrl(); }
    http::Response get(const std::string& url, http::Headers headers) override {
        return client->get(url, std::move(headers));
    }
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        return client->post(url, body, std::move(headers));
    }
    void download(const std::string& url, const std::wstring& target) override {
        client->download(url, target);
    }

  private:
    std::shared_ptr<http::CURLClient> client;
};

}  // namespace

std::unique_ptr<http::IClient> BackendClients::make(const std::string& baseUrl) {
    auto client = std::make_shared<http::CURLClient>(baseUrl, std::wstring());
    std::lock_guard lock(mutex);
    // A client made after limit gets the stored deadline, so late clients are bounded too.
    if (deadline) client->setDeadline(*deadline);
    // Pruning on each make keeps the registry from growing with clients already destroyed.
    std::erase_if(clients, [](const std::weak_ptr<http::CURLClient>& weak) { return weak.expired(); });
    clients.push_back(client);
    return std::make_unique<SharedClient>(std::move(client));
}

void BackendClients::limit(std::chrono::steady_clock::time_point point) {
    std::lock_guard lock(mutex);
    deadline = point;
    for (const auto& weak : clients)
        if (const auto client = weak.lock()) client->setDeadline(point);
}

}  // namespace app
