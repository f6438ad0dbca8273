#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

struct sqlite3;

namespace backend {

// The wall clock in whole seconds, as the store keeps its times.
std::int64_t nowSeconds();

// The answer kept for a post's idempotency key.
struct KeptReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// The service's state in one SQLite file: promotions, participants, entries, winners, offers,
// and what clients reported (pings, telemetry, analytics hits, crash reports).
// A new file starts with demo data. Every call is serialised.
class Store {
  public:
    explicit Store(const std::filesystem::path& file);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Current promotion first, then the others, newest first. When none is current at now, a
    // week-long one begins at the start of that UTC day, so the promotions roll over weekly.
    nlohmann::json promotions(std::int64_t now);
    bool promotionExists(const std::string& id);
    void putPromotion(const std::string& id, const std::string& title, std::int64_t start, std::int64_t end);
    nlohmann::json winners(const std::string& promotionId, const std::string& userId);
    void addWinner(const std::string& promotionId, const std::string& userId, std::int64_t prize);
    void join(const std::string& promotionId, const std::string& email);
    void addEntries(const std::string& promotionId, const std::string& email, const std::string& description,
                    std::int64_t points);
    // The offers in their stored order; "{base}" in a text becomes the service's address.
    nlohmann::json offers(const std::string& base);
    void putOffers(const nlohmann::json& offers);

    void recordPing(const std::string& source, const std::string& productId, const std::string& distId,
                    const std::string& env, const std::string& body);
    void recordTelemetry(const std::string& name, const std::string& body);
    void recordHit(const std::string& body);
    void recordCrashReport(const std::string& project, const std::string& body);

    // What tests look at: participants and entries in full, counts of the rest.
    nlohmann::json snapshot();

    // Runs apply once per method, path and key: what it stores and its reply are kept together, and
    // a later call with the same three answers that reply and runs nothing. A server error (5xx) or
    // a failure keeps nothing, so that the post can be taken when it comes again. Calls with the
    // same key wait for each other.
    KeptReply applyOnce(const std::string& method, const std::string& path, const std::string& key,
                        const std::function<KeptReply()>& apply);
    // How many keys are kept.
    std::int64_t keptKeys();
    // The keys kept, oldest first.
    nlohmann::json keys();

  private:
    void exec(const char* sql);
    void migrate();
    void seed();
    // Called with the mutex held.
    void ensureCurrentPromotion(std::int64_t now);

    // Recursive: applyOnce holds it while the route it runs calls the other operations.
    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
};

}  // namespace backend
