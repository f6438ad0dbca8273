#pragma once

#include "app/core/PostAttempt.h"
#include "app/core/data/Sweepstake.h"
#include "common/BackendApi.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app {

struct SweepstakesApiParams {
    std::string baseUrl;
    std::string apiKey;  // may be empty: then no headers at all
    std::string anonId;
    std::string productId;
    std::string version;
    std::string emailDomain;  // forms the sweepstakes user id
};

struct AddEntriesRequest {
    std::string userName;
    std::string partnerId;
    std::string description;
    std::uint32_t points = 0;  // the number of entries
};

// Client of the sweepstakes service. Every operation raises common::RequestException for a
// reply other than 200; called from the backend workers, one request at a time or several.
class SweepstakesApi : public common::BackendApi {
  public:
    // Over its own CURLClient for params.baseUrl.
    explicit SweepstakesApi(SweepstakesApiParams params);
    // Over the given client, whose base URL is the service's.
    SweepstakesApi(SweepstakesApiParams params, std::unique_ptr<http::IClient> client);

    http::Headers getHeaders() override;
    // Raises nlohmann::json::exception or std::out_of_range for a reply that is not a list of
    // well-formed promotions.
    virtual std::vector<data::Sweepstake> getPromotions();
    virtual bool checkWinner(const std::string& userName, const std::string& partnerId,
                             const std::string& promotionId);
    virtual void joinSweepstake(const std::string& userName, const std::string& partnerId,
                                const std::string& promotionId);
    virtual void addEntries(const std::string& promotionId, AddEntriesRequest request);
    // The same post without raising, with the post's key when it has one: its reply as it came, for
    // the outbox. Thread-safe, as are the other requests (the texts never change after construction).
    virtual PostAttempt postEntries(const std::string& promotionId, AddEntriesRequest request,
                                    const std::string& idempotencyKey = std::string());

    // "{user name}_{partner id}@{emailDomain}": the only name the service knows a user by.
    std::string sweepstakesUserId(const std::string& userName, const std::string& partnerId) const;

  private:
    http::Response getChecked(const std::string& target);
    void postChecked(const std::string& target, const nlohmann::json& body);
    QueryParameters query(std::initializer_list<std::pair<std::string, std::string>> middle) const;

    SweepstakesApiParams params;
};

}  // namespace app

namespace app::data {

// One promotion of the promotions reply: every key required, the times numbers within 0 .. 2^63
// (fractions truncated), the prize in "title" not negative nor beyond 32 bits.
void from_json(const nlohmann::json& value, Sweepstake& sweepstake);

}  // namespace app::data
