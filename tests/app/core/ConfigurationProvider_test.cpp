/*
 * Tests ConfigurationProvider, which answers configuration values from built-in defaults, a cached
 * JSON record (deserialize and serialize) or a remote record fetched through a ConfigApi. The
 * fixture queues canned replies on a shared Exchange that the fake HTTP client reads and logs
 * requests into. setConfigApi must come before fetch. fetch throws on any failure and then leaves
 * the earlier record in place. The tests cover which remote fields replace defaults, ping bounds,
 * update detection, distribution id overrides, partner loading, the cached round trip, faulty
 * caches, tracking data from distribution matches and the refusal of non-https addresses.
 */
#include "app/core/ConfigurationProvider.h"

#include "app/core/BuiltInPartners.h"
#include "common/ConfigApi.h"
#include "common/RequestError.h"
#include "tests/app/core/FakeHttpClient.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using app::ConfigurationProvider;
using config::DefaultConfig;
using nlohmann::json;
using platform::log::Severity;

namespace {

// Sets every field a remote record can replace. Ping bounds are in seconds here and come back in
// milliseconds, so 90 becomes 90000.
const json kFullRecord = json::parse(R"({
  "distId": "d1",
  "config": {
    "tolvaneSdkKey": "sdk-remote",
    "api": {"baseUrl": "https://remote.test", "apiKey": "remote-key"},
    "update": {"appCastUrl": "https://remote.test/cast.xml", "version": "0.18.0",
               "downloadUrl": "https://remote.test/setup"},
    "extra": {"sentryDsn": "https://abc@crash.test/2", "sentrySourceName": "Remote",
              "defaultPartnerId": "partner-x"},
    "minActivityPing": 90,
    "maxActivityPing": 1000
  }
})");

// Every field is present but empty or zero. Each one must fall back to its built-in value, as if
// it were absent.
const json kEmptyValuesRecord = json::parse(R"({
  "distId": "",
  "config": {
    "tolvaneSdkKey": "",
    "api": {"baseUrl": "", "apiKey": ""},
    "update": {"appCastUrl": "", "version": "", "downloadUrl": ""},
    "extra": {"sentryDsn": "", "sentrySourceName": "", "defaultPartnerId": ""},
    "minActivityPing": 0,
    "maxActivityPing": 0
  }
})");

// The values a remote record can replace, as the provider answers them.
struct RemoteValues {
    // The nine strings and two durations that a remote or cached record can change.
    std::string baseUrl, apiKey, sdkKey, appcastUrl, dsn, sourceName, distId, defaultPartnerId, downloadUrl;
    std::chrono::milliseconds minPing, maxPing;
    // The defaulted == compares every member, so one EXPECT_EQ checks all eleven values and prints
    // both sides on a mismatch.
    bool operator==(const RemoteValues&) const = default;
};

RemoteValues valuesOf(const ConfigurationProvider& provider) {
    return {provider.getBaseUrl(),
            provider.getApiKey(),
            provider.getSdkKey(),
            provider.getAppcastUrl(),
            provider.getCrashReportDsn(),
            provider.getCrashReportSourceName(),
            provider.getDistId(),
            provider.getDefaultPartnerId(),
            provider.getDownloadUrl(),
            provider.getMinActivityPing(),
            provider.getMaxActivityPing()};
}

// The built-in answers: distribution "default", the first partner as default, no download URL, and
// ping bounds of 60000 ms (one minute) and 3840000 ms (64 minutes).
RemoteValues builtInValues() {
    return {DefaultConfig::getBaseUrl(),
            DefaultConfig::getApiKey(),
            DefaultConfig::getSdkKey(),
            DefaultConfig::getAppcastUrl(),
            DefaultConfig::getCrashReportDsn(),
            DefaultConfig::getCrashReportSourceName(),
            "default",
            app::firstBuiltInPartnerId(),
            "",
            std::chrono::milliseconds(60000),
            std::chrono::milliseconds(3840000)};
}

class ConfigurationProviderTest : public ::testing::Test {
  protected:
    // Each call builds a new ConfigApi over a fake client that shares the fixture's exchange, so
    // replies queued on the fixture reach whichever provider uses the result.
    std::shared_ptr<common::ConfigApi> api() {
        return std::make_shared<common::ConfigApi>(
            std::make_unique<client_testing::FakeHttpClient>("https://config.test", exchange), "config-key",
            "anon-1");
    }
    void reply(int status, const std::string& body) { exchange->replies.push_back({status, body, {}}); }
    // A JSON record is sent as a 200 reply with its dumped text as the body.
    void reply(const json& record) { reply(200, record.dump()); }
    // Fetch as start-up does: a failure is the caller's to log.
    bool fetch(const std::string& distIdOverride = std::string()) {
        // An empty override means the distribution id comes from the cached record, or "default"
        // when nothing is cached.
        provider.setConfigApi(api(), distIdOverride);
        try {
            provider.fetch("", "");
            return true;
        } catch (const std::exception&) {
            // Any exception counts as a failed fetch, as at start-up. Tests then look at what the
            // provider answers afterwards.
            return false;
        }
    }
    // The URL of the most recent request; it needs at least one request to have been made.
    std::string lastUrl() const { return exchange->requests.back().url; }

    // Shared by the fixture and every fake client, so queued replies and logged requests meet in
    // one place.
    std::shared_ptr<client_testing::Exchange> exchange = std::make_shared<client_testing::Exchange>();
    ConfigurationProvider provider;
};

common::TrackingParams params(std::string campaignId, std::string subCampaignId = "", std::string publisherId = "",
                              std::string offerId = "", std::string uniqueId = "", std::string postbackId = "") {
    return {std::move(campaignId), std::move(subCampaignId), std::move(publisherId),
            std::move(offerId),    std::move(uniqueId),      std::move(postbackId)};
}

// distId and installType get throwaway values. The empty-match test shows that the provider's
// distribution id stays "default" after a match, so these fields are not taken.
common::DistributionMatchResult match(std::string trackingId, common::TrackingParams params) {
    common::DistributionMatchResult result;
    result.distId = "ignored-dist";
    result.installType = "ignored-type";
    result.trackingId = std::move(trackingId);
    result.params = std::move(params);
    return result;
}

}  // namespace

TEST_F(ConfigurationProviderTest, NoCacheNoNetworkAnswersBuiltInValues) {
    // A status with a connection-error text makes fetch fail, with nothing cached before it.
    reply(7, "Couldn't connect to server");
    EXPECT_FALSE(fetch());
    EXPECT_EQ(valuesOf(provider), builtInValues());
    EXPECT_EQ(provider.getTrackingId(), DefaultConfig::getTrackingId());
    EXPECT_TRUE(provider.getPartners().empty());
    EXPECT_FALSE(provider.isUpdateAvailable());
    // With nothing but the built-in tracking id to keep, serialize gives an object holding only
    // that key.
    EXPECT_EQ(provider.serialize(), json({{"trackingId", DefaultConfig::getTrackingId()}}));
    EXPECT_EQ(provider.getTelemetryUrl(), DefaultConfig::getTelemetryUrl());
    EXPECT_EQ(provider.getSweepstakesPeriod(), std::chrono::seconds(600));
}

TEST_F(ConfigurationProviderTest, RemoteValueCountsOnlyWhenPresentAndNotEmpty) {
    const RemoteValues remote{"https://remote.test",
                              "remote-key",
                              "sdk-remote",
                              "https://remote.test/cast.xml",
                              "https://abc@crash.test/2",
                              "Remote",
                              "d1",
                              "partner-x",
                              "https://remote.test/setup",
                              std::chrono::milliseconds(90000),
                              std::chrono::milliseconds(1000000)};
    // Each case runs on a new provider with a single queued reply, so nothing carries over between
    // cases.
    const struct {
        const char* label;
        json record;
        RemoteValues expected;
    } cases[] = {
        {"every value remote", kFullRecord, remote},
        {"every value empty", kEmptyValuesRecord, builtInValues()},
        {"nothing but the distribution id", json::parse(R"({"distId":"d2","config":{}})"),
         [] {
             auto values = builtInValues();
             values.distId = "d2";
             return values;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConfigurationProvider fresh;
        // Clears any reply an earlier case left unread, so this case reads its own record.
        exchange->replies.clear();
        reply(c.record);
        // Calls fetch directly rather than through the fixture, so an exception fails the test
        // instead of returning false.
        fresh.setConfigApi(api(), "");
        fresh.fetch("", "");
        EXPECT_EQ(valuesOf(fresh), c.expected);
        // Values the remote record never replaces.
        EXPECT_EQ(fresh.getTelemetryUrl(), DefaultConfig::getTelemetryUrl());
        // The version, product id, telemetry URL and update key come only from the build. The
        // update test uses "0.17.0" as its threshold.
        EXPECT_EQ(fresh.getVersion(), "0.17.0");
        EXPECT_EQ(fresh.getProductId(), "orbelin");
        EXPECT_EQ(fresh.getUpdatePublicKey(), DefaultConfig::getUpdatePublicKey());
    }
}

TEST_F(ConfigurationProviderTest, PingBoundsOfZeroOrLessFallBackToBuiltIn) {
    // Bounds are in seconds and are multiplied by 1000. A value of zero or below falls back to the
    // built-in bound. The last case shows that 2147483647 s becomes 2147483647000 ms without
    // overflowing into a negative value.
    const struct {
        int min, max;
        long long minMs, maxMs;
    } cases[] = {
        {90, 1000, 90000, 1000000}, {0, 0, 60000, 3840000}, {-5, -1, 60000, 3840000}, {1, 2147483647, 1000, 2147483647000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min);
        ConfigurationProvider fresh;
        reply(json{{"distId", "d"}, {"config", {{"minActivityPing", c.min}, {"maxActivityPing", c.max}}}});
        fresh.setConfigApi(api(), "");
        fresh.fetch("", "");
        EXPECT_EQ(fresh.getMinActivityPing().count(), c.minMs);
        EXPECT_EQ(fresh.getMaxActivityPing().count(), c.maxMs);
    }
}

TEST_F(ConfigurationProviderTest, UpdateAvailableOnlyForHigherVersionWithDownload) {
    // Versions are compared by component against "0.17.0": 0.100.0 is newer because 100 > 17,
    // 0.9.0 is older because 9 < 17, and 1.0 is newer despite having fewer components. An equal
    // version, an empty version or an empty download URL means no update.
    const struct {
        const char* version;
        const char* downloadUrl;
        bool available;
    } cases[] = {
        {"0.18.0", "https://d.test/s", true},  {"0.100.0", "https://d.test/s", true},
        {"1.0", "https://d.test/s", true},     {"0.9.0", "https://d.test/s", false},
        {"0.17.0", "https://d.test/s", false}, {"0.18.0", "", false},
        {"", "https://d.test/s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " / " + c.downloadUrl);
        ConfigurationProvider fresh;
        reply(json{{"distId", "d"}, {"config", {{"update", {{"version", c.version}, {"downloadUrl", c.downloadUrl}}}}}});
        fresh.setConfigApi(api(), "");
        fresh.fetch("", "");
        EXPECT_EQ(fresh.isUpdateAvailable(), c.available);
    }
    // A provider that never loaded a record reports no update.
    EXPECT_FALSE(ConfigurationProvider().isUpdateAvailable());
}

TEST_F(ConfigurationProviderTest, FetchAsksForProductAndDistributionInUse) {
    // The distribution id in the request comes from the override first, then the cached record,
    // then "default". The override is percent-encoded, so "x y" is sent as x%20y.
    const struct {
        const char* label;
        json cached;
        std::string distIdOverride;
        std::string expectedDist;
    } cases[] = {
        {"no cache", nullptr, "", "distId=default"},
        {"cached record", json::parse(R"({"distId":"cached-1","config":{"tolvaneSdkKey":""}})"), "", "distId=cached-1"},
        {"override over cached record", json::parse(R"({"distId":"cached-1","config":{"tolvaneSdkKey":""}})"), "x",
         "distId=x"},
        {"override without cache", nullptr, "x y", "distId=x%20y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConfigurationProvider fresh;
        fresh.deserialize(c.cached);
        // The 500 reply makes fetch throw RequestError, but the request was still sent, so its URL
        // can be inspected.
        reply(500, "down");
        fresh.setConfigApi(api(), c.distIdOverride);
        EXPECT_THROW(fresh.fetch("", ""), common::RequestError);
        EXPECT_NE(lastUrl().find("/apps/config?"), std::string::npos) << lastUrl();
        EXPECT_NE(lastUrl().find("productId=orbelin"), std::string::npos) << lastUrl();
        EXPECT_NE(lastUrl().find(c.expectedDist), std::string::npos) << lastUrl();
    }
}

// An override discards the cached configuration in favour of built-in values, with the override as
// distribution id. The tracking id and tracking parameters survive.
TEST_F(ConfigurationProviderTest, DistIdOverrideDropsCachedValuesButKeepsTrackingData) {
    json cached = kFullRecord;
    cached["trackingId"] = "UA-1-2";
    cached["trackingParams"] = {{"campaignId", "c1"}};
    provider.deserialize(cached);
    ASSERT_EQ(provider.getBaseUrl(), "https://remote.test");

    reply(7, "Couldn't connect to server");
    // The fetch fails, but the override still applies to the values answered afterwards.
    EXPECT_FALSE(fetch("x"));
    auto expected = builtInValues();
    expected.distId = "x";
    EXPECT_EQ(valuesOf(provider), expected);
    EXPECT_EQ(provider.getTrackingId(), "UA-1-2");
    EXPECT_EQ(provider.getTrackingParams().campaignId, "c1");
    EXPECT_TRUE(provider.getPartners().empty());
    // The serialized form then keeps the override distribution id, an empty sdk key config and the
    // tracking data.
    EXPECT_EQ(provider.serialize(), json::parse(R"({"config":{"tolvaneSdkKey":""},"distId":"x",
        "trackingId":"UA-1-2","trackingParams":{"campaignId":"c1"}})"));
}

// A successful fetch replaces the whole configuration. Fields missing from the reply go back to
// built-in values, not to the cached ones. Partners are loaded only on success.
TEST_F(ConfigurationProviderTest, SucceedingFetchTakesRecordWholeAndLoadsPartners) {
    provider.deserialize(json::parse(R"({"distId":"cached","config":{"tolvaneSdkKey":"cached-sdk",
        "api":{"apiKey":"cached-key"}}})"));
    reply(json::parse(R"({"distId":"from-server","config":{"api":{"baseUrl":"https://b.test"}}})"));
    ASSERT_TRUE(fetch("x"));
    // The request carries the override, but the distribution id in the reply is the one kept.
    EXPECT_NE(lastUrl().find("distId=x"), std::string::npos);
    EXPECT_EQ(provider.getDistId(), "from-server");
    EXPECT_EQ(provider.getBaseUrl(), "https://b.test");
    // Not merged field by field with what was cached.
    EXPECT_EQ(provider.getApiKey(), DefaultConfig::getApiKey());
    EXPECT_EQ(provider.getSdkKey(), DefaultConfig::getSdkKey());
    ASSERT_EQ(provider.getPartners().size(), 2u);
    EXPECT_EQ(provider.getPartners()[0].Title, "Quintar");
    EXPECT_EQ(provider.getPartners()[1].Title, "Kestro");
}

TEST_F(ConfigurationProviderTest, FailingFetchKeepsRecordAndLoadsNoPartners) {
    // Failure kinds: transport error, HTTP refusal, non-JSON body, config that is not an object,
    // and a missing distId. Each one throws, keeps the cached distribution id and sdk key, and
    // loads no partners.
    const struct {
        const char* label;
        int status;
        std::string body;
    } cases[] = {
        {"transport", 28, "Timeout was reached"},
        {"refused", 403, R"({"message":"Forbidden"})"},
        {"not JSON", 200, "<html>"},
        {"wrong shape", 200, R"({"distId":"d","config":[]})"},
        {"no distId", 200, R"({"config":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConfigurationProvider fresh;
        fresh.deserialize(json::parse(R"({"distId":"cached","config":{"tolvaneSdkKey":"cached-sdk"}})"));
        reply(c.status, c.body);
        fresh.setConfigApi(api(), "");
        EXPECT_ANY_THROW(fresh.fetch("", ""));
        EXPECT_EQ(fresh.getDistId(), "cached");
        EXPECT_EQ(fresh.getSdkKey(), "cached-sdk");
        EXPECT_TRUE(fresh.getPartners().empty());
    }
}

// Calling fetch before setConfigApi throws std::logic_error with the text "Not initialized" and
// loads no partners.
TEST_F(ConfigurationProviderTest, FetchWithoutApiIsNotInitialized) {
    try {
        provider.fetch("orbelin", "default");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Not initialized");
    }
    EXPECT_TRUE(provider.getPartners().empty());
}

// The remote extra.defaultPartnerId picks the default partner. An empty id gives the first entry,
// and an unknown id gives none.
TEST_F(ConfigurationProviderTest, DefaultPartnerFollowsRemoteId) {
    const auto builtIn = app::builtInPartners("");
    const struct {
        const char* label;
        std::string remoteId;
        bool firstDefault, secondDefault;
    } cases[] = {
        {"no remote id", "", true, false},
        {"second partner", builtIn[1].Id, false, true},
        {"unknown partner", "nobody", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConfigurationProvider fresh;
        reply(json{{"distId", "d"}, {"config", {{"extra", {{"defaultPartnerId", c.remoteId}}}}}});
        fresh.setConfigApi(api(), "");
        fresh.fetch("", "");
        ASSERT_EQ(fresh.getPartners().size(), 2u);
        EXPECT_EQ(fresh.getPartners()[0].IsDefault, c.firstDefault);
        EXPECT_EQ(fresh.getPartners()[1].IsDefault, c.secondDefault);
    }
}

TEST_F(ConfigurationProviderTest, CachedFormRoundTrip) {
    reply(kFullRecord);
    ASSERT_TRUE(fetch());
    // The match's tracking id and parameters go into the cached form. Empty parameters are left
    // out of it.
    provider.applyDistributionMatch(match("UA-9-9", params("c", "", "pub", "", "u", "pb")));
    const json cached = provider.serialize();
    // Keys appear in alphabetical order because nlohmann::json objects are sorted by default. The
    // update version, download URL and ping bounds are not kept.
    EXPECT_EQ(cached.dump(),
              R"({"config":{"api":{"apiKey":"remote-key","baseUrl":"https://remote.test"},)"
              R"("extra":{"defaultPartnerId":"partner-x","sentryDsn":"https://abc@crash.test/2",)"
              R"("sentrySourceName":"Remote"},"tolvaneSdkKey":"sdk-remote",)"
              R"("update":{"appCastUrl":"https://remote.test/cast.xml"}},"distId":"d1",)"
              R"("trackingId":"UA-9-9","trackingParams":{"campaignId":"c","postbackId":"pb",)"
              R"("publisherId":"pub","uniqueId":"u"}})");

    // The next start without network: cached values, built-in ones for what is not kept.
    ConfigurationProvider next;
    // The cached form is passed through UBJSON and back, to show it survives a binary encoding
    // unchanged.
    next.deserialize(json::from_ubjson(json::to_ubjson(cached)));
    auto expected = valuesOf(provider);
    // Fields the cached form drops come back as built-in values. With no version or download URL,
    // no update is reported.
    expected.downloadUrl = "";
    expected.minPing = std::chrono::milliseconds(60000);
    expected.maxPing = std::chrono::milliseconds(3840000);
    EXPECT_EQ(valuesOf(next), expected);
    EXPECT_FALSE(next.isUpdateAvailable());
    EXPECT_EQ(next.getTrackingId(), "UA-9-9");
    EXPECT_EQ(next.getTrackingParams(), provider.getTrackingParams());
    EXPECT_EQ(next.serialize(), cached);
}

TEST_F(ConfigurationProviderTest, DeserializeOfFaultyCaches) {
    // A null or empty-object cache changes nothing and logs nothing. A cache with no distId, or
    // whose config is not an object, logs "Failed to load config" and keeps the old configuration,
    // yet its tracking id and parameters still replace the old ones.
    const struct {
        const char* label;
        json cached;
        const char* error;  // or null
        std::string distId, sdkKey, trackingId;
        common::TrackingParams params;
    } cases[] = {
        {"null", nullptr, nullptr, "keep", "keep-sdk", "UA-keep", params("keep")},
        {"empty object", json::object(), nullptr, "keep", "keep-sdk", "UA-keep", params("keep")},
        {"no distId",
         json::parse(R"({"config":{"tolvaneSdkKey":"new"},"trackingId":"UA-2","trackingParams":{"offerId":"o"}})"),
         "Failed to load config", "keep", "keep-sdk", "UA-2", params("", "", "", "o")},
        {"config not an object", json::parse(R"({"distId":"n","config":"x","trackingId":"UA-3"})"),
         "Failed to load config", "keep", "keep-sdk", "UA-3", params("keep")},
        {"earlier version's partnerId", json::parse(R"({"distId":"n","config":{},"partnerId":"pub-old"})"), nullptr,
         "n", DefaultConfig::getSdkKey(), "UA-keep", params("keep", "", "pub-old")},
        {"tracking params of the wrong type",
         json::parse(R"({"distId":"n","config":{},"trackingId":"UA-4","trackingParams":"bad"})"),
         "Failed to load config params", "n", DefaultConfig::getSdkKey(), "UA-4", params("keep")},
        {"tracking id of the wrong type", json::parse(R"({"distId":"n","config":{},"trackingId":5,"partnerId":"p"})"),
         "Failed to load config params", "n", DefaultConfig::getSdkKey(), "UA-keep", params("keep")},
        {"empty tracking params", json::parse(R"({"distId":"n","config":{},"trackingParams":{}})"), nullptr, "n",
         DefaultConfig::getSdkKey(), "UA-keep", params("keep")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ConfigurationProvider fresh;
        // The baseline cache is loaded before log capture starts, so only the second deserialize
        // is checked. It holds an API key that must never reach the log.
        fresh.deserialize(json::parse(R"({"distId":"keep","config":{"tolvaneSdkKey":"keep-sdk",
            "api":{"apiKey":"secret-key-123"}},"trackingId":"UA-keep","trackingParams":{"campaignId":"keep"}})"));
        testing_support::LogCapture log;
        fresh.deserialize(c.cached);
        if (c.error) {
            EXPECT_TRUE(log.contains(Severity::error, c.error));
        } else {
            EXPECT_EQ(log.count(), 0u);
        }
        EXPECT_FALSE(log.contains("secret-key-123"));
        EXPECT_EQ(fresh.getDistId(), c.distId);
        EXPECT_EQ(fresh.getSdkKey(), c.sdkKey);
        EXPECT_EQ(fresh.getTrackingId(), c.trackingId);
        EXPECT_EQ(fresh.getTrackingParams(), c.params);
    }
}

// A distribution match replaces the tracking id and parameters even with empty values, leaves the
// distribution id at "default", and with nothing left to keep, serialize gives null.
TEST_F(ConfigurationProviderTest, DistributionMatchReplacesTrackingDataEvenWhenEmpty) {
    provider.deserialize(json::parse(R"({"trackingId":"UA-old","trackingParams":{"campaignId":"old"}})"));
    provider.applyDistributionMatch(match("", {}));
    EXPECT_EQ(provider.getTrackingId(), "");
    EXPECT_EQ(provider.getTrackingParams(), common::TrackingParams{});
    EXPECT_EQ(provider.getDistId(), "default");
    EXPECT_TRUE(provider.serialize().is_null());

    // The next start begins again with the built-in property id.
    ConfigurationProvider next;
    // Deserializing null on the next start falls back to the built-in tracking id.
    next.deserialize(provider.serialize());
    EXPECT_EQ(next.getTrackingId(), DefaultConfig::getTrackingId());

    provider.applyDistributionMatch(match("UA-5-6", params("", "s")));
    // Only the non-empty subCampaignId is written among the parameters.
    EXPECT_EQ(provider.serialize(), json::parse(R"({"trackingId":"UA-5-6","trackingParams":{"subCampaignId":"s"}})"));
}

TEST_F(ConfigurationProviderTest, ProductAccessors) {
    const std::string site = DefaultConfig::getWebsiteUrl();
    // The website URL must end in '/', because each page name is appended straight after it.
    ASSERT_EQ(site.back(), '/');
    EXPECT_EQ(provider.getFaqUrl(), site + "faq");
    EXPECT_EQ(provider.getTermsUrl(), site + "terms");
    EXPECT_EQ(provider.getPrivacyPolicyUrl(), site + "privacy-policy");
    EXPECT_EQ(provider.getProductDomain(), DefaultConfig::getProductDomain());
    EXPECT_EQ(std::filesystem::path(provider.getDatabasePath()),
              std::filesystem::path(provider.getDataPath()) / "data.db");

    // The affiliate link ends in "&x=" followed by the id, with no leftover "{}" placeholder.
    const std::string link = provider.getKestroAffiliateUrl("abc");
    EXPECT_EQ(link.substr(link.size() - 6), "&x=abc");
    EXPECT_EQ(link.find("{}"), std::string::npos);
    const std::string odd = provider.getKestroAffiliateUrl("a b&c=d#");
    // The id is percent-encoded: space becomes %20, & becomes %26, = becomes %3D and # becomes
    // %23, so it cannot start new query fields or a fragment.
    EXPECT_EQ(odd.substr(odd.find("&x=")), "&x=a%20b%26c%3Dd%23");

    EXPECT_EQ(provider.getAchievementValue(app::AchievementType::OnboardingBonus), 5.0);
    EXPECT_EQ(provider.getAchievementValue(app::AchievementType::ThreeDaysStreak), 1.5);
    EXPECT_EQ(provider.getAchievementValue(app::AchievementType::SweepstakesWinner), 0.0);
    // ClaimTheOffer and an enum value of 0 both give -1.0, while SweepstakesWinner gives 0.0.
    EXPECT_EQ(provider.getAchievementValue(app::AchievementType::ClaimTheOffer), -1.0);
    EXPECT_EQ(provider.getAchievementValue(static_cast<app::AchievementType>(0)), -1.0);
}

// Keys and reports never go out in clear text: an address of the remote record or of its cached
// copy that is not https gives way to the built-in value, with a record that names it.
TEST_F(ConfigurationProviderTest, AddressesThatAreNotHttpsAreRefused) {
    // The base URL is plain http to a loopback address, the appcast URL is ftp, and the download
    // and DSN addresses are plain http. The rest of the record is valid.
    const json insecure = json::parse(R"({
      "distId": "d1",
      "config": {
        "tolvaneSdkKey": "sdk-remote",
        "api": {"baseUrl": "http://127.0.0.1:8080", "apiKey": "remote-key"},
        "update": {"appCastUrl": "ftp://remote.test/cast.xml", "version": "0.18.0",
                   "downloadUrl": "http://remote.test/setup"},
        "extra": {"sentryDsn": "http://abc@crash.test/2", "sentrySourceName": "Remote"}
      }
    })");
    // Each of these four fields must produce its own warning naming it.
    const char* const refused[] = {"api.baseUrl", "update.appCastUrl", "update.downloadUrl",
                                   "extra.sentryDsn"};
    struct Source {
        const char* label;
        std::function<void(ConfigurationProvider&)> load;
    };
    // The same refusal rule applies whether the record was fetched or loaded from cache.
    const Source sources[] = {
        {"fetched",
         [&](ConfigurationProvider& target) {
             reply(insecure);
             target.setConfigApi(api(), "");
             target.fetch("", "");
         }},
        {"cached", [&](ConfigurationProvider& target) { target.deserialize(insecure); }},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.label);
        testing_support::LogCapture log;
        ConfigurationProvider fresh;
        source.load(fresh);
        EXPECT_EQ(fresh.getBaseUrl(), DefaultConfig::getBaseUrl());
        EXPECT_EQ(fresh.getAppcastUrl(), DefaultConfig::getAppcastUrl());
        EXPECT_EQ(fresh.getCrashReportDsn(), DefaultConfig::getCrashReportDsn());
        EXPECT_EQ(fresh.getDownloadUrl(), "");
        EXPECT_FALSE(fresh.isUpdateAvailable());
        // The rest of the record counts.
        EXPECT_EQ(fresh.getApiKey(), "remote-key");
        EXPECT_EQ(fresh.getSdkKey(), "sdk-remote");
        EXPECT_EQ(fresh.getCrashReportSourceName(), "Remote");
        EXPECT_EQ(fresh.getDistId(), "d1");
        for (const char* name : refused)
            EXPECT_TRUE(
                log.contains(Severity::warning, std::string("Refused the remote configuration's ") + name +
                                                    ": not an https address; the built-in value stays"))
                << name;
        // No log entry may contain the DSN's user part before '@'.
        for (const auto& entry : log.entries()) EXPECT_EQ(entry.message.find("abc@"), std::string::npos);
        // Nothing refused is kept in the cached form either.
        EXPECT_EQ(fresh.serialize()["config"].dump().find("remote.test"), std::string::npos);
        EXPECT_EQ(fresh.serialize()["config"].dump().find("127.0.0.1"), std::string::npos);
    }

    // A record whose addresses are all https is taken as given and logs nothing.
    testing_support::LogCapture log;
    ConfigurationProvider secure;
    secure.deserialize(kFullRecord);
    EXPECT_EQ(secure.getBaseUrl(), "https://remote.test");
    EXPECT_EQ(secure.getCrashReportDsn(), "https://abc@crash.test/2");
    EXPECT_EQ(log.count(), 0u);
}
