#include "app/core/SweepstakesApi.h"

#include "app/core/PrizeText.h"

#include "http/CURLClient.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace app {

namespace {

using nlohmann::json;

std::string dumpBody(const json& body) {
    // A user name that is not valid UTF-8 must not make the request throw.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

SweepstakesApi::SweepstakesApi(SweepstakesApiParams params_)
    : SweepstakesApi(params_, std::make_unique<http::CURLClient>(params_.baseUrl, std::wstring())) {}

SweepstakesApi::SweepstakesApi(SweepstakesApiParams params_, std::unique_ptr<http::IClient> client_)
    : BackendApi(std::move(client_)), params(std::move(params_)) {}

http::Headers SweepstakesApi::getHeaders() {
    return jsonHeaders(params.apiKey);
}

std::string SweepstakesApi::sweepstakesUserId(const std::string& userName,
                                              const std::string& partnerId) const {
    return fmt::format("{}_{}@{}", userName, partnerId, params.emailDomain);
}

common::BackendApi::QueryParameters SweepstakesApi::query(
    std::initializer_list<std::pair<std::string, std::string>> middle) const {
    QueryParameters result{{"product_id", params.productId}, {"anon_id", params.anonId}};
    result.insert(result.end(), middle.begin(), middle.end());
    result.emplace_back("app_version", params.version);
    return result;
}

http::Response SweepstakesApi::getChecked(const std::string& target) {
    http::Response response = get(target);
    checkResponse(response, client->getBaseUrl() + target, {});
    return response;
}

void SweepstakesApi::postChecked(const std::string& target, const json& body) {
    checkResponse(post(target, dumpBody(body)), client->getBaseUrl() + target, {});
}

std::vector<data::Sweepstake> SweepstakesApi::getPromotions() {
    const http::Response response = getChecked(makeUrl("/sweepstakes/promotions", query({})));
    // A reply that does not read raises with the place and the kind, never the reply's text.
    return platform::json::parse(response.body).get<std::vector<data::Sweepstake>>();
}

bool SweepstakesApi::checkWinner(const std::string& userName, const std::string& partnerId,
                                 const std::string& promotionId) {
    const http::Response response = getChecked(
        makeUrl("/sweepstakes/winners",
                query({{"user_id", sweepstakesUserId(userName, partnerId)}, {"promotion_id", promotionId}})));
    try {
        return !platform::json::parse(response.body).empty();
    } catch (const platform::json::ReadError& e) {
        // A reply that is not JSON, an empty body included, is no proof of a win.
        LOG_ERROR << "Failed to read the winners reply: " << e.what();
    }
    return false;
}

void SweepstakesApi::joinSweepstake(const std::string& userName, const std::string& partnerId,
                                    const std::string& promotionId) {
    postChecked(makeUrl("/sweepstakes/join-sweepstake", query({{"promotion_id", promotionId}})),
                {{"email", sweepstakesUserId(userName, partnerId)}});
}

void SweepstakesApi::addEntries(const std::string& promotionId, AddEntriesRequest request) {
    const PostAttempt attempt = postEntries(promotionId, std::move(request));
    checkResponse(attempt.response, attempt.url, attempt.requestBody);
}

PostAttempt SweepstakesApi::postEntries(const std::string& promotionId, AddEntriesRequest request,
                                        const std::string& idempotencyKey) {
    const std::string target = makeUrl("/sweepstakes/add-entries", query({{"promotion_id", promotionId}}));
    const json body = {{"description", std::move(request.description)},
                       {"email", sweepstakesUserId(request.userName, request.partnerId)},
                       {"points", request.points}};
    // The report names the URL and no request body, as every failed request of this client.
    http::Response response =
        client->post(target, dumpBody(body), withIdempotencyKey(getHeaders(), idempotencyKey));
    return PostAttempt{std::move(response), client->getBaseUrl() + target, std::string(), "Request error"};
}

}  // namespace app

namespace app::data {

namespace {

using nlohmann::json;

std::int64_t unixSeconds(const json& object, const char* key) {
    const json& value = object.at(key);
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto seconds = value.get<std::int64_t>();
        if (seconds >= 0) return seconds;
    } else if (value.is_number_unsigned()) {
        const auto seconds = value.get<std::uint64_t>();
        if (seconds <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(seconds);
    } else if (value.is_number_float()) {
        // 2^63 itself does not fit; converting a double outside the range would be undefined.
        const double seconds = std::trunc(value.get<double>());
        if (std::isfinite(seconds) && seconds >= 0.0 && seconds < 9223372036854775808.0)
            return static_cast<std::int64_t>(seconds);
    } else {
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                       &value);
    }
    throw std::out_of_range(std::string(key) + " out of range: " + value.dump());
}

// Backend text in an error message, which its caller logs: escaped, so it cannot break the record.
std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The prize is read later from the title; refuse a negative one or one beyond 32 bits here, before
// it can be stored.
void checkPrize(const std::string& title) {
    const PrizeText prize = readPrizeText(title);
    if (prize.status == PrizeText::Status::outOfRange ||
        (prize.status == PrizeText::Status::number && prize.value < 0))
        throw std::out_of_range("title out of range: " + quoted(title));
}

}  // namespace

void from_json(const json& value, Sweepstake& sweepstake) {
    sweepstake.id = value.at("id").get<std::string>();
    sweepstake.title = value.at("title").get<std::string>();
    checkPrize(sweepstake.title);
    sweepstake.start_ts = unixSeconds(value, "start_ts");
    sweepstake.end_ts = unixSeconds(value, "end_ts");
}

}  // namespace app::data
