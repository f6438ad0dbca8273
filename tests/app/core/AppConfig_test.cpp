/*
 * Checks reading the app configuration record from a server reply and its round trip through the
 * cached JSON form. Each read case either lists the fields to change on a default AppConfig or
 * marks the read as throwing. The cached form is checked for the members it writes and the ones it
 * leaves out.
 */
#include "app/core/AppConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace {

using app::AppConfig;
using nlohmann::json;

// expected edits a default record into the one the reply must produce. An empty expected means the
// reply must throw a json exception.
struct ReadCase {
    const char* name;
    const char* reply;
    std::optional<std::function<void(AppConfig&)>>
        expected;  // the fresh record changed so; none: the read fails
};

// On failure, the assignment target must keep its prior distId, since the exception arrives before
// any assignment. On success, every field not set by the lambda must stay at its default.
void expectRead(const ReadCase& c) {
    SCOPED_TRACE(c.name);
    const json reply = json::parse(c.reply);
    AppConfig kept;
    kept.distId = "kept";
    if (!c.expected) {
        EXPECT_THROW(kept = reply.get<AppConfig>(), json::exception);
        EXPECT_EQ(kept.distId, "kept");
        return;
    }
    AppConfig expected;
    (*c.expected)(expected);
    EXPECT_EQ(reply.get<AppConfig>(), expected);
}

// distId must be a string and config an object. Unknown keys are ignored. The nested api, update
// and extra members must be objects when present, and their strings must be strings.
TEST(AppConfig, Reading) {
    const ReadCase cases[] = {
        {"empty config", R"({"distId": "d1", "config": {}})", [](AppConfig& a) { a.distId = "d1"; }},
        {"missing distId", R"({"config": {}})", std::nullopt},
        {"distId a number", R"({"distId": 5, "config": {}})", std::nullopt},
        {"missing config", R"({"distId": "d1"})", std::nullopt},
        {"config an array", R"({"distId": "d1", "config": []})", std::nullopt},
        {"config a string", R"({"distId": "d1", "config": "x"})", std::nullopt},
        {"not an object", R"([1])", std::nullopt},
        {"full reply",
         R"({"distId": "d2", "ignored": 1, "config": {"tolvaneSdkKey": "sdk", "minActivityPing": 30,
             "maxActivityPing": 7200, "api": {"baseUrl": "https://b", "apiKey": "k"},
             "update": {"appCastUrl": "https://u", "version": "0.18.0", "downloadUrl": "https://d"},
             "extra": {"sentryDsn": "https://x@y/1", "sentrySourceName": "S", "defaultPartnerId": "p1"}}})",
         [](AppConfig& a) {
             // The field order follows the reply: distId, SDK key, baseUrl, apiKey, appCastUrl,
             // version, downloadUrl, sentryDsn, sentrySourceName, the two bounds, then
             // defaultPartnerId.
             a = {"d2",        "sdk",           "https://b", "k", "https://u", "0.18.0",
                  "https://d", "https://x@y/1", "S",         30,  7200,        "p1"};
         }},
        {"api with baseUrl only", R"({"distId": "d", "config": {"api": {"baseUrl": "https://b"}}})",
         [](AppConfig& a) {
             a.distId = "d";
             a.baseUrl = "https://b";
         }},
        {"api not an object", R"({"distId": "d", "config": {"api": "https://b"}})", std::nullopt},
        {"update an array", R"({"distId": "d", "config": {"update": []}})", std::nullopt},
        {"extra null", R"({"distId": "d", "config": {"extra": null}})", std::nullopt},
        {"sdk key a number", R"({"distId": "d", "config": {"tolvaneSdkKey": 1}})", std::nullopt},
        {"apiKey a flag", R"({"distId": "d", "config": {"api": {"apiKey": true}}})", std::nullopt},
        {"bound with a fraction",
         R"({"distId": "d", "config": {"minActivityPing": 90.7, "maxActivityPing": -3.9}})",
         [](AppConfig& a) {
             // Fractions are cut toward zero: 90.7 gives 90 and -3.9 gives -3.
             a.distId = "d";
             a.minActivityPing = 90;
             a.maxActivityPing = -3;
         }},
        {"bound as a string", R"({"distId": "d", "config": {"maxActivityPing": "100"}})", std::nullopt},
        {"bound as an object", R"({"distId": "d", "config": {"minActivityPing": {}}})", std::nullopt},
        {"bound as a flag",
         R"({"distId": "d", "config": {"minActivityPing": true, "maxActivityPing": false}})",
         [](AppConfig& a) {
             a.distId = "d";
             // Flags count as numbers: true gives 1 and false gives 0, the default, so only the
             // minimum changes.
             a.minActivityPing = 1;
         }},
        // Beyond 32 bits a bound would wrap; it counts as not configured instead.
        {"bound beyond 32 bits",
         R"({"distId": "d", "config": {"minActivityPing": 4294967356, "maxActivityPing": 1e300}})",
         [](AppConfig& a) { a.distId = "d"; }},
    };
    // 4294967356 is 2^32 + 60, so wrapping would give 60; both bounds must stay 0 instead.
    for (const auto& c : cases) expectRead(c);
}

TEST(AppConfig, CachedFormWithOnlyTheDistributionId) {
    AppConfig record;
    record.distId = "d1";
    const json cached = record;
    // Even an empty SDK key is written, while the other empty members are omitted.
    EXPECT_EQ(cached, json::parse(R"({"distId": "d1", "config": {"tolvaneSdkKey": ""}})"));
    EXPECT_EQ(cached.get<AppConfig>(), record);
}

TEST(AppConfig, CachedFormLeavesOutVersionDownloadAndBounds) {
    const AppConfig record{"d2",        "sdk", "https://b", "", "https://u", "0.18.0",
                           "https://d", "",    "S",         30, 7200,        "p1"};
    const json cached = record;
    // The empty apiKey and sentryDsn do not appear. version, downloadUrl and both bounds are not
    // written even when set.
    EXPECT_EQ(cached, json::parse(R"({"distId": "d2", "config": {"tolvaneSdkKey": "sdk",
        "api": {"baseUrl": "https://b"}, "update": {"appCastUrl": "https://u"},
        "extra": {"sentrySourceName": "S", "defaultPartnerId": "p1"}}})"));
    AppConfig expected = record;
    expected.version.clear();
    expected.downloadUrl.clear();
    expected.minActivityPing = 0;
    expected.maxActivityPing = 0;
    // Reading the cached form back restores every field except those four, which return to their
    // defaults.
    EXPECT_EQ(cached.get<AppConfig>(), expected);
}

TEST(AppConfig, CachedFormWithoutUpdateFeedHasNoUpdateObject) {
    AppConfig record;
    record.version = "0.18.0";
    record.downloadUrl = "https://d";
    record.minActivityPing = 5;
    const json cached = record;
    // version and downloadUrl are set, but with no appCastUrl there is no update object; the bound
    // set to 5 is not written either.
    EXPECT_FALSE(cached.at("config").contains("update"));
    EXPECT_FALSE(cached.at("config").contains("minActivityPing"));
}

}  // namespace
