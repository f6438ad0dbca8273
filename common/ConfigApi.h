#pragma once
// Client of the remote configuration ("/apps/config") and of the distribution match ("/dist/match").

#include "common/BackendApi.h"
#include "common/DistributionMatchResult.h"
#include "common/ExtraParameters.h"
#include "common/RequestError.h"
#include "http/BodyForLog.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace common {

struct ConfigApiParams {
    std::string baseUrl;
    std::string apiKey;
    // The anonymous machine id ("Uid" of the settings).
    std::string anonId;
};

class ConfigApi : public BackendApi {
  public:
    explicit ConfigApi(ConfigApiParams params);
    // Raises std::invalid_argument "Invalid API key" for an empty key; an empty anonId becomes "n/a".
    ConfigApi(std::unique_ptr<http::IClient> client, std::string apiKey, std::string anonId);

    http::Headers getHeaders() override;

    // The product's configuration record, read with its from_json. Raises std::invalid_argument
    // when either id is empty, common::RequestError unless 200, the JSON library's error for a
    // reply of another shape.
    template <typename AppConfig>
    AppConfig getAppConfig(const std::string& productId, const std::string& distId);
    DistributionMatchResult matchDistribution(const std::string& productId, const std::string& distId,
                                              const std::string& downloadDate,
                                              const std::string& installerSessionId, ExtraParameters extra);

    // The record read from the JSON reply to a GET of url.
    template <typename Result>
    Result getConfig(const std::string& url);

    // The relative URLs of the two requests.
    std::string appConfigUrl(const std::string& productId, const std::string& distId) const;
    std::string distributionMatchUrl(const std::string& productId, const std::string& distId,
                                     const std::string& downloadDate, const std::string& installerSessionId,
                                     const ExtraParameters& extra) const;

  private:
    std::string apiKey;
    std::string anonId;
};

template <typename Result>
Result ConfigApi::getConfig(const std::string& url) {
    LOG_DEBUG << "Make request to: " << url;
    http::Response response = get(url);
    if (!isSuccess(response.status)) {
        LOG_ERROR << "Failed to get remote data " << response.status << " : "
                  << http::bodyForLog(response.body);
        throw RequestError(response.status, std::move(response.body));
    }
    // The configuration carries keys and the DSN: its size only, never its text.
    LOG_DEBUG << "Got response: " << response.body.size() << " bytes";
    return platform::json::parse(response.body).get<Result>();
}

template <typename AppConfig>
AppConfig ConfigApi::getAppConfig(const std::string& productId, const std::string& distId) {
    return getConfig<AppConfig>(appConfigUrl(productId, distId));
}

}  // namespace common
