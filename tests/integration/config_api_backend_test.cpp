// The configuration client against the stand-in backend: what it asks and what it reads back.

#include "app/core/AppConfig.h"
#include "common/ConfigApi.h"
#include "common/RequestError.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

using common::ConfigApi;
using nlohmann::json;
using testing_support::BackendProcess;

namespace {

// Each test starts a backend that requires "test-key".
class ConfigApiBackendTest : public ::testing::Test {
  protected:
    ConfigApiBackendTest() : backend({"--api-key", "test-key"}) {}

    // Builds a config client with the given key and anonymous id. FetchesTheRemoteConfiguration
    // shows that an empty anonId goes out as "n/a", encoded "n%2Fa".
    std::unique_ptr<ConfigApi> make(const std::string& key = "test-key", const std::string& anonId = "") {
        return std::make_unique<ConfigApi>(backend.client(), key, anonId);
    }

    BackendProcess backend;
};

}  // namespace

// The config is read into AppConfig, with distId echoed and the API values pointing back at this
// backend. The request carries the key header and the encoded query.
TEST_F(ConfigApiBackendTest, FetchesTheRemoteConfiguration) {
    const app::AppConfig config = make()->getAppConfig<app::AppConfig>("orbelin", "d 1&x");
    EXPECT_EQ(config.distId, "d 1&x");
    EXPECT_EQ(config.baseUrl, backend.baseUrl());
    EXPECT_EQ(config.apiKey, "test-key");
    EXPECT_FALSE(config.sentryDsn.empty());

    const json request = backend.requests("/apps/config").at(0);
    EXPECT_EQ(request["query"], "productId=orbelin&distId=d%201%26x&anonId=n%2Fa");
    EXPECT_EQ(request["headers"]["x-api-key"], "test-key");
}

// With an empty download date and session id, the install type is "web" and no session or campaign
// parameters are sent.
TEST_F(ConfigApiBackendTest, MatchesTheDistribution) {
    auto api = make("test-key", "machine-1");
    const common::DistributionMatchResult web = api->matchDistribution("orbelin", "d1", "", "", {});
    EXPECT_EQ(web.distId, "d1");
    EXPECT_EQ(web.installType, "web");
    EXPECT_FALSE(web.trackingId.empty());
    EXPECT_EQ(web.params, common::TrackingParams{});

    // With a session id, the install type becomes "installPath". Campaign parameters follow in the
    // order given, and "p 9" is encoded as "p%209".
    const auto campaign =
        api->matchDistribution("orbelin", "d1", "2026-01-02", "s1", {{"cid", "c1"}, {"pbid", "p 9"}});
    EXPECT_EQ(campaign.installType, "installPath");
    EXPECT_EQ(campaign.params.campaignId, "c1");
    EXPECT_EQ(campaign.params.postbackId, "p 9");
    EXPECT_TRUE(campaign.params.offerId.empty());

    const json requests = backend.requests("/dist/match");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["query"],
              "productId=orbelin&distId=d1&downloadDate=&anonId=machine-1&installType=web");
    EXPECT_EQ(requests[1]["query"],
              "productId=orbelin&distId=d1&downloadDate=2026-01-02&anonId=machine-1&installerSessionId=s1"
              "&cid=c1&pbid=p%209&installType=installPath");
}

// An HTTP refusal raises RequestError carrying the status and the reply body. A 200 reply that is
// not JSON raises platform::json::ReadError instead.
TEST_F(ConfigApiBackendTest, RefusalsRaiseRequestError) {
    try {
        make("wrong-key")->getAppConfig<app::AppConfig>("orbelin", "d1");
        FAIL() << "a wrong key was accepted";
    } catch (const common::RequestError& e) {
        EXPECT_EQ(e.code, 401);
        EXPECT_NE(e.body.find("Invalid API key"), std::string::npos);
    }

    backend.script({{"route", "/dist/match"}, {"status", 503}, {"body", "busy"}, {"times", 1}});
    try {
        make()->matchDistribution("orbelin", "d1", "", "", {});
        FAIL() << "a refused match was read";
    } catch (const common::RequestError& e) {
        EXPECT_EQ(e.code, 503);
        EXPECT_EQ(e.body, "busy");
    }

    backend.script({{"route", "/apps/config"}, {"status", 200}, {"body", "not json"}, {"times", 1}});
    EXPECT_THROW(make()->getAppConfig<app::AppConfig>("orbelin", "d1"), platform::json::ReadError);
}

// unusedPort names a port with nothing listening, so the connection fails before any HTTP exchange
// and code holds curl's error number.
TEST_F(ConfigApiBackendTest, TransportFailureRaisesWithTheCurlCode) {
    ConfigApi api(backend.client("https://127.0.0.1:" + std::to_string(testing_support::unusedPort())), "k",
                  "a");
    try {
        api.getAppConfig<app::AppConfig>("orbelin", "d1");
        FAIL() << "no exception";
    } catch (const common::RequestError& e) {
        EXPECT_EQ(e.code, 7);  // CURLE_COULDNT_CONNECT
    }
}
