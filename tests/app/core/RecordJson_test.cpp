/*
 * Pins the exact JSON text that the nlohmann::json conversions of the data records produce.
 * nlohmann::json keeps object keys in a sorted map, so every expected string lists its keys
 * alphabetically. The tests cover how numbers are clamped and kept signed or unsigned, how stored
 * dates become month/day/year, which record fields never reach the output, and that any text comes
 * back unchanged after a dump and parse.
 */
#include "app/core/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using nlohmann::json;
namespace data = app::data;

namespace {

// dump() with no indent argument gives compact output, so the expected strings hold no spaces or
// newlines.
std::string text(const json& value) {
    return value.dump();
}

// RowId and UserId are fixed because neither appears in the JSON; only progress, date and reward
// vary between cases.
data::PowerUpRecord powerUp(double progress, std::string at, double reward) {
    data::PowerUpRecord record;
    record.RowId = 9;
    record.UserId = 4;
    record.Progress = progress;
    record.AccomplishedAt = std::move(at);
    record.Reward = reward;
    return record;
}

TEST(RecordJsonTest, PowerUp) {
    // Progress prints as the integer 2 while reward keeps its double form 15.0, and 'N/A' passes
    // through untouched.
    EXPECT_EQ(text(powerUp(2.0, "N/A", 15.0)), R"({"accomplishedAt":"N/A","progress":2,"reward":15.0})");
    // 2.9 becomes 2, so progress is truncated, not rounded; the stored date-time is cut to its
    // date as MM/DD/YYYY.
    EXPECT_EQ(text(powerUp(2.9, "2022-03-02 14:05:09", 1.5)),
              R"({"accomplishedAt":"03/02/2022","progress":2,"reward":1.5})");
    EXPECT_EQ(text(powerUp(0.0, "", 0.0)), R"({"accomplishedAt":"","progress":0,"reward":0.0})");
}

TEST(RecordJsonTest, ProgressOutOfRangeIsClamped) {
    // -1.5 gives -1, again truncation toward zero; values beyond int32 saturate at its limits, and
    // NaN becomes 0.
    EXPECT_EQ(json(powerUp(-1.5, "", 0.0))["progress"], -1);
    EXPECT_EQ(json(powerUp(1e300, "", 0.0))["progress"], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(json(powerUp(-1e300, "", 0.0))["progress"], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(json(powerUp(std::nan(""), "", 0.0))["progress"], 0);
}

struct DateCase {
    const char* stored;
    const char* shown;
};

class AccomplishedAtTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(AccomplishedAtTest, PageForm) {
    EXPECT_EQ(data::accomplishedAtForPage(GetParam().stored), GetParam().shown);
}

// A date without a time is still converted; month 13 yields an empty string rather than an
// exception.
INSTANTIATE_TEST_SUITE_P(Dates, AccomplishedAtTest,
                         ::testing::Values(DateCase{"", ""}, DateCase{"N/A", "N/A"},
                                           DateCase{"2022-03-02 14:05:09", "03/02/2022"},
                                           DateCase{"2022-12-31 23:59:59", "12/31/2022"},
                                           DateCase{"2022-01-05", "01/05/2022"},
                                           // Out of range for the date parser: shown empty, no failure.
                                           DateCase{"2022-13-45 99:99:99", ""}));

// Only the absence of an exception is checked, including for February 30 and for markup.
TEST(RecordJsonTest, UnreadableDateNeverThrows) {
    for (const char* stored : {"abc", "9999-99-99 99:99:99", "<script>", "2022-02-30 00:00:00"})
        EXPECT_NO_THROW(data::accomplishedAtForPage(stored)) << stored;
}

TEST(RecordJsonTest, PowerUpsWithMissingRecord) {
    data::PowerUpsInfo info;
    info[data::PowerUpRecord::Id::OneDay] = powerUp(1.0, "N/A", 1.0);
    info[data::PowerUpRecord::Id::ThreeDays] = powerUp(3.0, "2022-12-31 23:59:59", 4.5);
    // SevenDays was never set, yet it still appears as an all-zero record with an empty date, so
    // the page always receives all three streak keys.
    EXPECT_EQ(text(info), R"({"oneDayStreak":{"accomplishedAt":"N/A","progress":1,"reward":1.0},)"
                          R"("sevenDaysStreak":{"accomplishedAt":"","progress":0,"reward":0.0},)"
                          R"("threeDaysStreak":{"accomplishedAt":"12/31/2022","progress":3,"reward":4.5}})");
}

TEST(RecordJsonTest, EntriesRateAndCounts) {
    // The aggregate's first member maps to updateSec and its second to count.
    EXPECT_EQ(text(data::EntriesRate{600, 100}), R"({"count":100,"updateSec":600})");
    // Members in order are today, yesterday, thisWeek and total; the total holds the largest
    // unsigned 32-bit value without wrapping.
    const json counts = data::UserEntries{1, 2, 3, 4294967295u};
    EXPECT_EQ(text(counts), R"({"thisWeek":3,"today":1,"total":4294967295,"yesterday":2})");
    EXPECT_EQ(counts["today"].type(), json::value_t::number_unsigned);
}

// Fills every field, including those the JSON leaves out, so the omission can be seen.
data::Partner partner(std::string id, std::string title) {
    data::Partner p;
    p.Id = std::move(id);
    p.Title = std::move(title);
    p.LogoPath = "UI_IMG/p.png";
    p.LoginRegexPattern = "[[:digit:]]+";
    p.LoginErrorMsg = "Please insert a valid user ID";
    p.HtmlForm = "<div class='tooltip'>\n</div>";
    p.SignupUrl = "https://orbelin.app/how";
    p.PostbackId = "3f9a2c71-5e84-4b0d-9c6e-8a1d7f2b4e90";
    p.PointRate = 10.0;
    p.IsActive = true;
    p.IsDefault = true;
    return p;
}

TEST(RecordJsonTest, PartnerLeavesOutPatternMessageAndFlags) {
    // The newline inside the form comes out as the escape \n, not as a raw line break.
    EXPECT_EQ(text(partner("k1", "Kestro")),
              R"({"form":"<div class='tooltip'>\n</div>","id":"k1","logo":"UI_IMG/p.png",)"
              R"("pointRate":10.0,"postbackId":"3f9a2c71-5e84-4b0d-9c6e-8a1d7f2b4e90",)"
              R"("signupUrl":"https://orbelin.app/how","title":"Kestro"})");
}

TEST(RecordJsonTest, PartnerListKeepsOrder) {
    // A vector becomes an array in its own order, with no sorting by id.
    const json list = std::vector<data::Partner>{partner("b", "B"), partner("a", "A")};
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list[0]["id"], "b");
    EXPECT_EQ(list[1]["id"], "a");
}

TEST(RecordJsonTest, KnownUsers) {
    data::UserData user;
    user.ID = 3;
    user.UserName = "jane";
    user.PartnerId = "k1";
    user.Status = 0;
    user.Points = 42.0;
    const json list = std::vector<std::pair<data::UserData, data::Partner>>{{user, partner("k1", "Kestro")}};
    // Each pair flattens into one object: userId carries the user's name and partnerName the
    // partner's title, while ID and Points are not emitted.
    EXPECT_EQ(text(list), R"([{"partnerId":"k1","partnerName":"Kestro","userId":"jane","userStatus":0}])");
    EXPECT_EQ(list[0]["userStatus"].type(), json::value_t::number_unsigned);
}

TEST(RecordJsonTest, Session) {
    data::Session session;
    session.ID = 7;
    session.StartedAt = "2022-03-02 14:05:09";
    session.ActiveTime = 1200;
    session.UserName = "jane";
    session.Archived = true;
    session.Points = 2.5;
    session.PartnerId = "k1";
    session.TotalEntries = 200;
    // Archived is not emitted; ActiveTime and TotalEntries appear as activeTime and entries.
    EXPECT_EQ(text(session), R"({"activeTime":1200,"entries":200,"id":7,"partnerId":"k1",)"
                             R"("points":2.5,"startedAt":"2022-03-02 14:05:09","userName":"jane"})");
    // A corrupt negative count must not show as 4 billion.
    session.ActiveTime = -5;
    session.TotalEntries = -1;
    const json j = session;
    // Negative counts clamp to 0 and the fields stay unsigned.
    EXPECT_EQ(j["activeTime"], 0u);
    EXPECT_EQ(j["entries"], 0u);
    EXPECT_EQ(j["id"].type(), json::value_t::number_unsigned);
}

TEST(RecordJsonTest, SweepstakeSummary) {
    // Only the last member and the second one, under the key reward, are emitted; the id and the
    // 100 are dropped.
    EXPECT_EQ(text(data::Sweepstake{"s1", "2500", 100, 1700000000}),
              R"({"endTimeUtcSec":1700000000,"reward":"2500"})");
    // An end time of -1 keeps a signed type instead of wrapping to a large unsigned value.
    EXPECT_EQ(json(data::Sweepstake{"s1", "1", 0, -1})["endTimeUtcSec"].type(),
              json::value_t::number_integer);
}

// Texts reach the page through JSON.parse: whatever they hold, they come back unchanged.
TEST(RecordJsonTest, HostileTextsRoundTrip) {
    // Holds both quote kinds, a closing script tag, a backslash, a newline, U+2028, U+2029 and
    // control byte 0x01.
    const std::string hostile = "\"'</script><img onerror=x>\\\n\u2028\u2029\x01";
    data::Session session;
    session.UserName = hostile;
    session.StartedAt = hostile;
    data::UserData user;
    user.UserName = hostile;
    const std::vector<json> forms = {json(session), json(partner(hostile, hostile)),
                                     json(std::make_pair(user, partner(hostile, hostile))),
                                     json(data::Sweepstake{hostile, hostile, 0, 1})};
    for (const json& form : forms) {
        const std::string dumped = form.dump();
        // The newline must be escaped in the dump.
        EXPECT_EQ(dumped.find('\n'), std::string::npos);
        // Parsing the dump must yield a value equal to the original for every record form.
        EXPECT_EQ(json::parse(dumped), form);
    }
    EXPECT_EQ(json::parse(json(session).dump())["userName"], hostile);
    EXPECT_EQ(json::parse(json(data::Sweepstake{"i", hostile, 0, 1}).dump())["reward"], hostile);
}

}  // namespace
