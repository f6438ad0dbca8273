/*
 * Checks the nlohmann::json conversions of TrackingParams and DistributionMatchResult. Writing is
 * checked against exact dump text. Reading goes through one table-driven helper that expects
 * either an equal record or a thrown json::exception. The cases pin which keys are required, which
 * may be missing and which are ignored, and show that a known key with a wrong type or a null
 * value makes the whole read fail.
 */
#include "common/DistributionMatchResult.h"
#include "common/TrackingParams.h"

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>

using common::DistributionMatchResult;
using common::TrackingParams;
using nlohmann::json;

namespace {

// Each case: a label, the JSON text and the record it reads as (none: the read fails).
template <typename Cases>
void expectReads(const Cases& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        using Record = typename std::decay_t<decltype(c.expected)>::value_type;
        const json source = json::parse(c.text);
        if (c.expected) {
            EXPECT_EQ(source.get<Record>(), *c.expected);
        } else {
            // Any json::exception subtype passes, so the tables do not pin which kind of error
            // each bad input raises.
            EXPECT_THROW(source.get<Record>(), json::exception);
        }
    }
}

}  // namespace

TEST(TrackingParams, WritesOnlyNonEmptyKeys) {
    TrackingParams params;
    // A default record has every field empty and the writer emits no keys, so the result is null
    // rather than an empty object.
    EXPECT_TRUE(json(params).is_null());

    params.offerId = "o1";
    EXPECT_EQ(json(params).dump(), R"({"offerId":"o1"})");

    // The aggregate order is campaignId, subCampaignId, publisherId, offerId, uniqueId,
    // postbackId. The dump lists them alphabetically because nlohmann::json's default object is a
    // sorted map.
    params = {"c", "s", "p", "o", "u", "pb"};
    EXPECT_EQ(
        json(params).dump(),
        R"({"campaignId":"c","offerId":"o","postbackId":"pb","publisherId":"p","subCampaignId":"s","uniqueId":"u"})");
    // A record with every field set reads back equal to itself.
    EXPECT_EQ(json(params).get<TrackingParams>(), params);
}

TEST(TrackingParams, Reading) {
    // An unknown key such as "other" is skipped, while a known key that is not a string, null
    // included, fails the read.
    const struct {
        const char* label;
        const char* text;
        std::optional<TrackingParams> expected;  // none: the read fails
    } cases[] = {
        {"empty object", "{}", TrackingParams{}},
        {"some keys", R"({"campaignId": "c", "uniqueId": "u", "other": 5})",
         TrackingParams{"c", "", "", "", "u", ""}},
        {"key of another type", R"({"campaignId": 5})", std::nullopt},
        {"null key", R"({"offerId": null})", std::nullopt},
        {"not an object", R"(["campaignId"])", std::nullopt},
        {"null", "null", std::nullopt},
    };
    expectReads(cases);
}

TEST(DistributionMatchResult, Reading) {
    const struct {
        const char* label;
        const char* text;
        // params is required and must be an object. Inside it, trackingId fills the third value
        // and the known tracking keys fill the nested TrackingParams, so "pid" is dropped.
        // installType may be missing and then reads as empty, but distId may not.
        std::optional<DistributionMatchResult> expected;
    } cases[] = {
        {"full",
         R"({"distId": "d", "installType": "web", "params": {"trackingId": "UA-1", "pid": "x", "publisherId": "p"}})",
         DistributionMatchResult{"d", "web", "UA-1", TrackingParams{"", "", "p", "", "", ""}}},
        {"tracking id only", R"({"distId": "d", "params": {"trackingId": "UA-1"}})",
         DistributionMatchResult{"d", "", "UA-1", {}}},
        {"empty params", R"({"distId": "d", "params": {}})", DistributionMatchResult{"d", "", "", {}}},
        {"no params", R"({"distId": "d", "installType": "web"})", std::nullopt},
        {"params not an object", R"({"distId": "d", "params": "x"})", std::nullopt},
        {"no distId", R"({"params": {}})", std::nullopt},
        {"distId a number", R"({"distId": 3, "params": {}})", std::nullopt},
        {"installType a number", R"({"distId": "d", "installType": 1, "params": {}})", std::nullopt},
        {"tracking key a number", R"({"distId": "d", "params": {"offerId": 1}})", std::nullopt},
        {"not an object", R"([])", std::nullopt},
    };
    expectReads(cases);
}

TEST(DistributionMatchResult, WrongTypeOfDistIdNamesTheType) {
    try {
        // The test matches nlohmann's type_error wording, so it shows that distId is read as a
        // string and that the message names the JSON type found.
        json::parse(R"({"distId": 3, "params": {}})").get<DistributionMatchResult>();
        FAIL() << "read a number as distId";
    } catch (const json::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos);
    }
}
