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
    const std::optional<std::vector<Offer>>& getOffers() const override;
    http::Headers getHeaders() override;

  private:
    const common::IConfigurationProvider* configuration;
    std::string distId;
    std::string anonId;
    std::optional<std::vector<Offer>> offers;
};

}  // namespace app
