/*
 * Builds the relative URLs of the configuration and distribution-match requests, each carrying
 * anonId, and fetches them through BackendApi with only the x-api-key header.
 */
#include "common/ConfigApi.h"

#include "http/CURLClient.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace common {

// The base class runs first, so an empty base URL raises "Invalid URL" before the key is checked.
ConfigApi::ConfigApi(ConfigApiParams params)
    : ConfigApi(std::make_unique<http::CURLClient>(params.baseUrl, std::wstring()), std::move(params.apiKey),
                std::move(params.anonId)) {}

ConfigApi::ConfigApi(std::unique_ptr<http::IClient> client_, std::string apiKey_, std::string anonId_)
    : BackendApi(std::move(client_)), apiKey(std::move(apiKey_)), anonId(std::move(anonId_)) {
    if (apiKey.empty()) throw std::invalid_argument("Invalid API key");
    // Keeps the anonId query parameter from ever being empty.
    if (anonId.empty()) anonId = "n/a";
}

http::Headers ConfigApi::getHeaders() {
    return keyHeaders(apiKey);
}

DistributionMatchResult ConfigApi::matchDistribution(const std::string& productId, const std::string& distId,
                                                     const std::string& downloadDate,
                                                     const std::string& installerSessionId,
                                                     ExtraParameters extra) {
    return getConfig<DistributionMatchResult>(
        distributionMatchUrl(productId, distId, downloadDate, installerSessionId, extra));
}

std::string ConfigApi::appConfigUrl(const std::string& productId, const std::string& distId) const {
    // Both ids are checked before anything is built, so an empty id never reaches the network.
    if (productId.empty() || distId.empty())
        throw std::invalid_argument("Missing required argument: productId, distId");
    return makeUrl("/apps/config", {{"productId", productId}, {"distId", distId}, {"anonId", anonId}});
}

std::string ConfigApi::distributionMatchUrl(const std::string& productId, const std::string& distId,
                                            const std::string& downloadDate,
                                            const std::string& installerSessionId,
                                            const ExtraParameters& extra) const {
    if (productId.empty() || distId.empty())
        throw std::invalid_argument("Missing required arguments: productId, distId");
    QueryParameters query{
        {"productId", productId}, {"distId", distId}, {"downloadDate", downloadDate}, {"anonId", anonId}};
    // downloadDate is sent even when empty; the session id only when given.
    if (!installerSessionId.empty()) query.emplace_back("installerSessionId", installerSessionId);
    // By name, so the same parameters always give the same URL.
    std::vector<std::pair<std::string, std::string>> sorted(extra.begin(), extra.end());
    // Pairs sort by name, then by value.
    std::sort(sorted.begin(), sorted.end());
    query.insert(query.end(), sorted.begin(), sorted.end());
    // Goes last: with extra {{"b","2"},{"a","1"}} the query ends
    // "a=1&b=2&installType=installPath", and with no extras it ends installType=web.
    query.emplace_back("installType", extra.empty() ? "web" : "installPath");
    return makeUrl("/dist/match", query);
}

}  // namespace common
