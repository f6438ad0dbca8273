/*
 * Runs against the StoreTest database to check how records map to SQLite columns and back. The raw
 * connection inspects stored columns directly, while the repository checks the records it reads.
 * The tests cover partner column order and flag encoding, how nonzero flags and NULL columns are
 * read, and how a session's TotalEntries adds up the entries rows pointing at it. A final test,
 * with no database, pins the defaults and validity rules of the plain record types.
 */
#include "app/core/data/RecordTypeHandlers.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

using namespace Poco::Data::Keywords;
using namespace store_testing;

namespace {

using RecordTest = StoreTest;

TEST_F(RecordTest, PartnerColumnsFollowTheTableOrder) {
    std::vector<std::string> ids;
    std::vector<std::int32_t> active;
    std::vector<std::int32_t> isDefault;
    std::vector<double> rates;
    std::vector<std::string> postbackIds;
    // Both partners of the fixture went in through one statement.
    *raw << "SELECT Id, IsActive, IsDefault, PointRate, PostbackId FROM Partners ORDER BY Id", into(ids), into(active),
        into(isDefault), into(rates), into(postbackIds), now;
    // Flags are stored as the integers 1 and 0: p1 is the default partner and p2 is not, with
    // rates 1.0 and 10.0.
    ASSERT_EQ(ids, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(active, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(isDefault, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(rates, (std::vector<double>{1.0, 10.0}));
    // makePartner must give the same PostbackId for the same id, or this comparison against the
    // stored row fails.
    EXPECT_EQ(postbackIds[1], makePartner("p2", "Kestro").PostbackId);
}

TEST_F(RecordTest, PartnerReadsBackFieldByField) {
    // Rebuilt through makePartner for comparison; every text field must read back unchanged.
    const app::data::Partner stored = makePartner("p2", "Kestro", 10.0);
    const app::data::Partner read = repo->getPartner("p2");
    EXPECT_EQ(read.Id, stored.Id);
    EXPECT_EQ(read.Title, stored.Title);
    EXPECT_EQ(read.LogoPath, stored.LogoPath);
    EXPECT_EQ(read.LoginRegexPattern, stored.LoginRegexPattern);
    EXPECT_EQ(read.LoginErrorMsg, stored.LoginErrorMsg);
    EXPECT_EQ(read.HtmlForm, stored.HtmlForm);
    EXPECT_EQ(read.SignupUrl, stored.SignupUrl);
    EXPECT_EQ(read.PostbackId, stored.PostbackId);
    EXPECT_EQ(read.PointRate, 10.0);
    EXPECT_TRUE(read.IsActive);
    EXPECT_FALSE(read.IsDefault);
}

TEST_F(RecordTest, AnyNonZeroFlagReadsAsTrue) {
    // The read tests for nonzero rather than for equality with 1, so 7 reads as true.
    exec("UPDATE Partners SET IsDefault = 7 WHERE Id = 'p2'");
    EXPECT_TRUE(repo->getPartner("p2").IsDefault);
}

TEST_F(RecordTest, NullColumnsReadAsZeroValues) {
    // The login pattern, error message and both flags are left out of this insert and so take
    // their column defaults or NULL.
    exec("INSERT INTO Partners (Id, Title, LogoPath, HtmlForm, SignupUrl, PointRate, PostbackId) "
         "VALUES ('p3', 'Third', '', '', '', 2.0, '')");
    const app::data::Partner partner = repo->getPartner("p3");
    EXPECT_EQ(partner.LoginRegexPattern, "");
    EXPECT_TRUE(partner.IsActive);  // the column default
    EXPECT_FALSE(partner.IsDefault);

    const auto user = repo->registerUser("12345", "p1");
    // PowerUpId 2 is the ThreeDays row; its NULL date and progress must read as an empty string
    // and 0.0, and its UserId must still be filled.
    exec("UPDATE PowerUpsProgress SET AccomplishedAt = NULL, Progress = NULL WHERE PowerUpId = 2");
    const auto powerUps = repo->fetchPowerUps(user.ID);
    const auto& threeDays = powerUps.at(app::data::PowerUpRecord::Id::ThreeDays);
    EXPECT_EQ(threeDays.AccomplishedAt, "");
    EXPECT_EQ(threeDays.Progress, 0.0);
    EXPECT_EQ(threeDays.Reward, 0.0);
    EXPECT_EQ(threeDays.UserId, static_cast<std::int32_t>(user.ID));
}

TEST_F(RecordTest, SessionTotalsTheEntriesOfItsRows) {
    const auto user = repo->registerUser("12345", "p1");
    const auto first = repo->createSession(user.ID);
    exec("UPDATE Session SET StartedAt = '2026-01-01 10:00:00'");  // room for a second session this second
    const auto second = repo->createSession(user.ID);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(repo->getLastUserSession(user.ID).TotalEntries, 0);
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    const auto rowA = repo->createEntries(user.ID, "s1");
    const auto rowB = repo->createEntries(user.ID, "s1");
    repo->addEntries(rowA, 10, second);
    repo->addEntries(rowB, 5, second);
    repo->addEntries(rowB, 1, first);  // the row moves to the first session: 5 + 1 count there
    const auto session = repo->getLastUserSession(user.ID);
    EXPECT_EQ(session.ID, static_cast<std::int32_t>(second));
    // Only rowA still points at the second session, so its total is 10, not 15.
    EXPECT_EQ(session.TotalEntries, 10);
    const auto sessions = repo->selectSessions(0);
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& s : sessions) {
        // The first session holds rowB alone, 5 + 1 = 6.
        EXPECT_EQ(s.TotalEntries, s.ID == static_cast<std::int32_t>(first) ? 6 : 10);
    }
}

TEST(RecordDefaults, NeutralValues) {
    const app::data::UserData user;
    EXPECT_EQ(user.ID, 0u);
    // The default Status is 1, yet an ID of 0 keeps the record incomplete.
    EXPECT_EQ(user.Status, 1u);
    EXPECT_FALSE(user.isComplete());
    // Members in order are ID, Points, UserName, PartnerId and Status; a Status of 0 is complete
    // but not signed in.
    app::data::UserData complete{3, 0.0, "n", "p", 0};
    EXPECT_TRUE(complete.isComplete());
    EXPECT_FALSE(complete.isSignedIn());
    complete.Status = 1;
    EXPECT_TRUE(complete.isSignedIn());

    // Validity needs a non-empty id and title and a third member smaller than the fourth: 1 < 2
    // passes, while 2 and 3 against 2 fail, as does the default.
    const std::pair<app::data::Sweepstake, bool> sweepstakes[] = {
        {{"s", "100", 1, 2}, true}, {{"", "100", 1, 2}, false}, {{"s", "", 1, 2}, false},
        {{"s", "100", 2, 2}, false}, {{"s", "100", 3, 2}, false}, {{}, false},
    };
    for (const auto& [sweepstake, valid] : sweepstakes) {
        EXPECT_EQ(sweepstake.isValid(), valid) << sweepstake.id << "/" << sweepstake.title << "/" << sweepstake.start_ts;
    }
    EXPECT_EQ(app::data::Partner{}.PointRate, 0.0);
    EXPECT_EQ(static_cast<int>(app::data::PowerUpRecord{}.PowerUpId), 0);
}

}  // namespace
