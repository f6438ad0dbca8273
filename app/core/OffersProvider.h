#pragma once

#include "app/core/IOffersProvider.h"
#include "common/BackendApi.h"
#include "common/IConfigurationProvider.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Fetches the partner offers from "/offers" and keeps the list of the last successful fetch.
class OffersProvider : public IOffersProvider, public common::BackendApi {
  public:
    // configuration is not owned and must outlive the provider.
    OffersProvider(std::unique_ptr<http::IClient> client, const common::IConfigurationProvider* configuration,
                   std::string distId, std::string anonId);

    // Never raises; a failed request or a refused reply leaves the offers as they were.
    void fetch() override;

    // The same in three steps, so that the request runs off the main thread: the request formed on
    // the main thread (it reads the configuration), sent on any thread, its reply taken by fetch on
    // the main thread (never raises).
    struct Request {
        std::string target;
        http::Headers headers;
    };
    Request fetchRequest();
    http::Response send(const Request& request);
    void fetch(const http::Response& reply);
    const std::optional<std::vector<Offer>>& getOffers() const override;
    http::Headers getHeaders() override;

  private:
    const common::IConfigurationProvider* configuration;
    std::string distId;
    std::string anonId;
    std::optional<std::vector<Offer>> offers;
};

}  // namespace app
