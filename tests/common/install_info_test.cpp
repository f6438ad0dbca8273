/*
 * Pins how install info turns into JSON: unset fields are filled with "N/A", and a short form
 * leaves out the install date. Keys compare in name order, as nlohmann::json keeps objects sorted
 * by key.
 */
#include "common/InstallInfo.h"

#include <gtest/gtest.h>

using common::InstallInfo;
using nlohmann::json;

TEST(InstallInfo, Json) {
    InstallInfo empty;
    // An empty record gives only distId, installerSessionId and source, each "N/A"; the other
    // fields are left out.
    EXPECT_EQ(json(empty).dump(), R"({"distId":"N/A","installerSessionId":"N/A","source":"N/A"})");

    InstallInfo full{"2026-01-02", "s1", "d1", "UA-1", {{"cid", "c"}, {"pbid", "p"}}, "1700000000"};
    const json expected = {{"downloadDate", "2026-01-02"},
                           {"installerSessionId", "s1"},
                           {"distId", "d1"},
                           {"source", "UA-1"},
                           {"trackingOptions", {{"cid", "c"}, {"pbid", "p"}}},
                           {"installDate", "1700000000"}};
    EXPECT_EQ(json(full), expected);

    json shortForm;
    // The third argument false selects the short form, which differs from the full form only by
    // the missing installDate.
    to_json(shortForm, full, false);
    json expectedShort = expected;
    expectedShort.erase("installDate");
    EXPECT_EQ(shortForm, expectedShort);
}
