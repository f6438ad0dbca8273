// The configuration provider's start-up sequence against the stand-in backend.

#include "app/core/ConfigurationProvider.h"
#include "common/ActivityApi.h"
#include "common/ConfigApi.h"
#include "common/RequestError.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

using nlohmann::json;
using testing_support::BackendProcess;

// setConfigApi's second argument is the distId sent to the backend, as the recorded params show.
// After fetch, the provider reports the served base URL and key and the two partners served.
TEST(ConfigurationProviderBackend, FetchTakesServedRecordAndLoadsPartners) {
    BackendProcess backend({"--api-key", "test-key"});
    app::ConfigurationProvider provider;
    provider.setConfigApi(std::make_shared<common::ConfigApi>(backend.client(), "test-key", "anon-1"), "dist-7");
    provider.fetch("", "");
    EXPECT_EQ(provider.getDistId(), "dist-7");
    EXPECT_EQ(provider.getBaseUrl(), backend.baseUrl());
    EXPECT_EQ(provider.getApiKey(), "test-key");
    EXPECT_EQ(provider.getPartners().size(), 2u);
    const auto requests = backend.requests("/apps/config");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["distId"], "dist-7");
    EXPECT_EQ(requests[0]["params"]["productId"], "orbelin");
}

// When fetch throws on a wrong key, the provider keeps the distId it was given and the built-in
// base URL, and loads no partners.
TEST(ConfigurationProviderBackend, RefusedFetchKeepsBuiltInValuesAndNoPartners) {
    BackendProcess backend({"--api-key", "test-key"});
    app::ConfigurationProvider provider;
    provider.setConfigApi(std::make_shared<common::ConfigApi>(backend.client(), "wrong-key", "anon-1"), "dist-7");
    EXPECT_ANY_THROW(provider.fetch("", ""));
    EXPECT_EQ(provider.getDistId(), "dist-7");
    EXPECT_EQ(provider.getBaseUrl(), config::DefaultConfig::getBaseUrl());
    EXPECT_TRUE(provider.getPartners().empty());
}

// A backend that names a plain http address for itself: the clients built from the provider's
// values keep to https, and the activity client never sends its key to that address.
TEST(ConfigurationProviderBackend, APlainHttpBaseUrlIsRefusedAndNeverReceivesTheKey) {
    // A listener on a plain http address, whose reached() reports whether anything connected to
    // it.
    testing_support::PlainListener plain;
    const std::string insecure = plain.url();

    BackendProcess backend({"--api-key", "test-key"});
    // The scripted config names that http address as the API base URL.
    backend.script(
        {{"route", "/apps/config"},
         {"status", 200},
         {"body",
          {{"distId", "d"}, {"config", {{"api", {{"baseUrl", insecure}, {"apiKey", "test-key"}}}}}}}});
    app::ConfigurationProvider provider;
    provider.setConfigApi(std::make_shared<common::ConfigApi>(backend.client(), "test-key", "anon-1"), "");
    provider.fetch("", "");
    // The provider ignores the http base URL, falls back to the built-in one, and leaves the
    // address out of its serialized config.
    EXPECT_EQ(provider.getBaseUrl(), config::DefaultConfig::getBaseUrl());
    EXPECT_EQ(provider.serialize()["config"].dump().find(insecure), std::string::npos);

    // An activity client aimed straight at the http address fails with error code 1 without ever
    // connecting, so the key is never sent there.
    common::ActivityApi activity(std::make_unique<http::CURLClient>(insecure, std::wstring()), "test-key");
    try {
        activity.telemetryPing(json{{"info", {{"name", "ActivityPing"}}}}, "app", "orbelin", "d", "prod");
        ADD_FAILURE() << "the ping went through";
    } catch (const common::RequestError& error) {
        EXPECT_EQ(error.code, 1);
    }
    EXPECT_FALSE(plain.reached());
}
