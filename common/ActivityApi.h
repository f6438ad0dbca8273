#pragma once

#include "common/BackendApi.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace common {

struct ActivityApiParams {
    std::string baseUrl;
    std::string apiKey;
};

// Posts activity pings to "/telemetry/ping". Safe to call from several threads at once.
class ActivityApi : public BackendApi {
  public:
    explicit ActivityApi(ActivityApiParams params);
    // Over a client of the caller's (one that trusts a test CA, or a fake).
    ActivityApi(std::unique_ptr<http::IClient> client, std::string apiKey);
    ~ActivityApi() override;

    http::Headers getHeaders() override;

    // Returns the reply body of a 200 reply. Raises std::invalid_argument when source, productId or
    // distId is empty, common::RequestError for any other status.
    virtual std::string telemetryPing(const nlohmann::json& ping, const std::string& source,
                                      const std::string& productId, const std::string& distId,
                                      const std::string& env);

  private:
    std::string apiKey;
};

}  // namespace common
