/*
 * Fetches the partner offers from the backend's "/offers" endpoint and keeps the last list that
 * read whole. The request carries the configuration's product id and API key plus the dist and
 * anon ids; send issues a GET through the inherited client, and fetch(response) reads the reply's
 * "data" array into Offer values. The three steps can run apart, while fetch() runs them in one
 * and logs instead of raising.
 */
#include "app/core/OffersProvider.h"

#include "http/BodyForLog.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace app {

OffersProvider::OffersProvider(std::unique_ptr<http::IClient> client_,
                               const common::IConfigurationProvider* configuration_, std::string distId_,
                               std::string anonId_)
    : BackendApi(std::move(client_)),
      configuration(configuration_),
      distId(std::move(distId_)),
      anonId(std::move(anonId_)) {
    // Checked once here, since every request reads it.
    if (!configuration) throw utils::BadPtrException("Null pointer indirection");
}

http::Headers OffersProvider::getHeaders() {
    return jsonHeaders(configuration->getApiKey());
}

const std::optional<std::vector<Offer>>& OffersProvider::getOffers() const {
    return offers;
}

OffersProvider::Request OffersProvider::fetchRequest() {
    Request request;
    // The three ids go as query parameters.
    request.target = makeUrl(
        "/offers", {{"product_id", configuration->getProductId()}, {"dist_id", distId}, {"anon_id", anonId}});
    request.headers = getHeaders();
    return request;
}

http::Response OffersProvider::send(const Request& request) {
    LOG_DEBUG << "Make request to:" << request.target;
    return client->get(request.target, request.headers);
}

void OffersProvider::fetch(const http::Response& response) {
    // A non-success status keeps the previous list.
    if (!isSuccess(response.status)) {
        LOG_ERROR << "Failed to request data - " << response.status << " : "
                  << http::bodyForLog(response.body);
        return;
    }
    LOG_DEBUG << "Got response:" << http::bodyForLog(response.body);

    // Read into a separate list so that a refused reply leaves no partial list behind. A record gives
    // the place and the kind of what could not be read, never the reply's text.
    try {
        const nlohmann::json reply = platform::json::parse(response.body);
        const nlohmann::json& data = reply.at("data");
        // A non-array "data" is turned into a json type error, so it takes the same catch as any
        // other read fault.
        if (!data.is_array())
            throw nlohmann::json::type_error::create(
                302, std::string("type must be array, but is ") + data.type_name(), &data);
        std::vector<Offer> fetched;
        fetched.reserve(data.size());
        // One element that does not read throws, and the whole reply is dropped, not only that
        // offer.
        for (const nlohmann::json& element : data) fetched.push_back(element.get<Offer>());
        // Assigned only after every element read, replacing the earlier list.
        offers = std::move(fetched);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to parse: the offers reply: " << e.what();
    }
}

void OffersProvider::fetch() {
    try {
        // Exceptions from building, sending or the client end here, leaving the offers unchanged.
        fetch(send(fetchRequest()));
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to fetch offers: " << e.what();
    }
}

}  // namespace app
