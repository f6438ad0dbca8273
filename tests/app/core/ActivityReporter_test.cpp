/*
 * Checks how the product activity reporter puts an optional partner name into its pings. Each ping
 * is forced by stop() and captured by a fake HTTP client that parses every posted body into a
 * vector owned by the fixture. Tests then compare the data object of the last ping.
 */
#include "app/core/ActivityReporter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using nlohmann::json;

namespace {

// Accepts every ping and keeps its body.
class PingSink : public http::IClient {
  public:
    // Holds a reference into the fixture's vector; the fixture destroys the reporter that owns
    // this sink before the vector.
    explicit PingSink(std::vector<json>& pings_) : pings(pings_) {}
    std::string getBaseUrl() const override { return "https://backend.test"; }
    // Answers every GET with 404, so only posts are exercised.
    http::Response get(const std::string&, http::Headers) override { return {404, "", {}}; }
    // The lock guards the shared vector. Each accepted ping is answered with 200 and an interval
    // of 300.
    http::Response post(const std::string&, const std::string& body, http::Headers) override {
        std::lock_guard lock(mutex);
        pings.push_back(json::parse(body));
        return {200, R"({"interval":300})", {}};
    }
    void download(const std::string&, const std::wstring&) override {}

  private:
    std::mutex mutex;
    std::vector<json>& pings;
};

class ProductActivityReporterTest : public ::testing::Test {
  protected:
    ProductActivityReporterTest() {
        common::ActivityReporterParams params;
        params.anonId = "abcdef";
        params.productId = "orbelin";
        params.version = "1.2.3";
        params.sessionId = "abcd1";
        params.distId = "default";
        auto api = std::make_shared<common::ActivityApi>(std::make_unique<PingSink>(pings), "k");
        reporter = std::make_unique<app::ActivityReporter>(params, api);
    }
    // Resetting here ends the reporter, and any sending it does, while the fixture's members still
    // exist.
    ~ProductActivityReporterTest() override { reporter.reset(); }

    // stop sends one ping at once, on this thread.
    json ping() {
        reporter->stop();
        // Returns the data member of the ping just sent.
        return pings.back()["data"];
    }

    std::vector<json> pings;
    std::unique_ptr<app::ActivityReporter> reporter;
};

// Setting a name replaces the previous one. Clearing it removes the key, which leaves only distId
// in the data.
TEST_F(ProductActivityReporterTest, PartnerNameIsSetReplacedAndRemoved) {
    reporter->setPartnerName("Kestro");
    EXPECT_EQ(ping()["partnerName"], "Kestro");
    reporter->setPartnerName("Bravik");
    EXPECT_EQ(ping()["partnerName"], "Bravik");
    reporter->setPartnerName(std::nullopt);
    const json data = ping();
    EXPECT_FALSE(data.contains("partnerName"));
    EXPECT_EQ(data, (json{{"distId", "default"}}));
}

TEST_F(ProductActivityReporterTest, RemovingAnAbsentPartnerChangesNothing) {
    // Clearing a name that was never set must give the same data as before.
    const json before = ping();
    reporter->setPartnerName(std::nullopt);
    EXPECT_EQ(ping(), before);
}

}  // namespace
