/*
 * Exercises SqliteRepository's users, sessions, power-ups and partners against the store that
 * StoreTest sets up. That fixture also gives a direct connection `raw`, a log capture and a clock
 * that SQLite reads. Most tests act through the repository and then check the rows with raw SQL.
 * Others plant rows with raw SQL to build the case the repository must read. The store starts with
 * partners p1 and p2 and three power-ups, which the registration, power-up and partner tests rely
 * on. A failure is checked by the neutral value it answers and by the records it leaves in the log
 * capture.
 */
#include "app/core/SqliteRepository.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Poco::Data::Keywords;
using namespace store_testing;
using platform::log::Severity;
using std::chrono::seconds;

namespace {

// Adds a helper that writes sessions straight into the table, so a test can choose any start,
// active time or archived flag without going through createSession's own clock.
class UsersTest : public StoreTest {
protected:
    // A session of the user that started at the given local text.
    void sessionAt(std::uint32_t userId, const std::string& startedAt, std::int32_t activeTime, int archived = 0) {
        *raw << "INSERT INTO Session (StartedAt, ActiveTime, UserId, Archived) VALUES (?, ?, ?, ?)", bind(startedAt),
            bind(activeTime), bind(userId), bind(archived), now;
    }
};

// On an empty store the first user and the first session both get ID 1.
TEST_F(UsersTest, FirstSessionOfANewUser) {
    const auto user = repo->registerUser("12345", "p1");
    ASSERT_EQ(user.ID, 1u);
    EXPECT_EQ(repo->createSession(user.ID), 1u);
    // The session read back carries the user's name and partner alongside its own zeroed counters.
    const auto session = repo->getLastUserSession(user.ID);
    EXPECT_EQ(session.ID, 1);
    EXPECT_EQ(session.ActiveTime, 0);
    EXPECT_EQ(session.Points, 0.0);
    EXPECT_EQ(session.UserName, "12345");
    EXPECT_EQ(session.PartnerId, "p1");
    EXPECT_EQ(session.TotalEntries, 0);
    EXPECT_FALSE(session.Archived);
    EXPECT_EQ(repo->getSessionsCount(), 1u);
}

// Session starts and a user's first activity are local text written by the database, from SQLite's
// clock: the second it shows, to its last millisecond, also the last one of a day.
TEST_F(UsersTest, SessionStartIsLocalTime) {
    const std::time_t noon = localMidnight(0, 12 * 3600);
    const std::time_t lastSecondOfYesterday = localMidnight(0, -1);
    // Each instant is a second plus the milliseconds past it. The .999 cases show that the stored
    // text is cut to the second, not rounded up. The last one must stay on yesterday's date
    // instead of rolling over to today.
    const struct {
        std::time_t second;
        std::chrono::milliseconds into;
    } instants[] = {{noon, std::chrono::milliseconds{0}},
                    {noon + 1, std::chrono::milliseconds{999}},
                    {lastSecondOfYesterday, std::chrono::milliseconds{999}}};
    for (const auto& instant : instants) {
        const std::string expected = localText(instant.second);
        SCOPED_TRACE(expected);
        // Pins the clock SQLite reads, so the database writes this exact instant.
        sqliteClock.fix(std::chrono::system_clock::from_time_t(instant.second) + instant.into);
        // Naming the user after the second gives each round a new user. A second registration
        // under the same name and partner would be refused.
        const auto user = repo->registerUser(std::to_string(instant.second), "p1");
        ASSERT_NE(repo->createSession(user.ID), 0u);
        EXPECT_EQ(repo->getLastUserSession(user.ID).StartedAt, expected);
        std::string activeSince;
        *raw << "SELECT ActiveSince FROM Users WHERE ID = ?", bind(user.ID), into(activeSince), now;
        EXPECT_EQ(activeSince, expected);
    }
}

// Starts are unique whole seconds: sessions started within one second take the following seconds.
TEST_F(UsersTest, SessionsStartedInOneSecondTakeTheNextSeconds) {
    std::vector<std::uint32_t> ids;
    // User 1 was never registered: a session does not need a stored user. All four calls land in
    // the same second, yet each gets its own ID.
    for (int i = 0; i < 4; ++i) ids.push_back(repo->createSession(1));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    int distinct = 0;
    *raw << "SELECT COUNT(DISTINCT StartedAt) FROM Session", into(distinct), now;
    EXPECT_EQ(distinct, 4);
    std::string last;
    *raw << "SELECT MAX(StartedAt) FROM Session", into(last), now;
    // Each clash moves the start one second on, so four sessions take at most now to now+3. Now+4
    // leaves room for the clock to tick during the calls.
    EXPECT_LE(last, localText(std::time(nullptr) + 4));
    EXPECT_EQ(logs.count(), 0u);
}

// A minute of taken seconds is not searched further: the failure is logged and answers 0.
TEST_F(UsersTest, SessionStartsGiveUpAfterAMinuteOfTakenSeconds) {
    // Plants 71 sessions at now, now+1 s and so on up to now+70 s, more than a minute of taken
    // starts. Every second createSession tries is then already used.
    exec("WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 70) "
         "INSERT INTO Session (StartedAt, ActiveTime, UserId) "
         "SELECT datetime('now', 'localtime', n || ' seconds'), 0, 1 FROM k");
    EXPECT_EQ(repo->createSession(1), 0u);
    // The error record carries the short text, while the debug record carries SQLite's own
    // message.
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to create session: Constraint violation"));
    EXPECT_TRUE(logs.contains(Severity::debug, "UNIQUE constraint failed: Session.StartedAt"));
}

TEST_F(UsersTest, ActiveTimeAndPointsAddUp) {
    // Each add answers the new total: 600 + 600 = 1200 seconds, and 2.5 + 1.0 = 3.5 points.
    const auto sessionId = repo->createSession(1);
    EXPECT_EQ(repo->addSessionActiveTime(sessionId, seconds{600}), seconds{600});
    EXPECT_EQ(repo->addSessionActiveTime(sessionId, seconds{600}), seconds{1200});
    EXPECT_EQ(repo->addSessionPoints(sessionId, 2.5), 2.5);
    EXPECT_EQ(repo->addSessionPoints(sessionId, 1.0), 3.5);
    logs.clear();
    // Session 99 does not exist: both adds answer zero, and this is not treated as an error, so
    // nothing is logged.
    EXPECT_EQ(repo->addSessionActiveTime(99, seconds{600}), seconds{0});
    EXPECT_EQ(repo->addSessionPoints(99, 1.0), 0.0);
    EXPECT_EQ(logs.count(), 0u);
}

// The last session is the one with the latest start, here the one with 20 seconds.
TEST_F(UsersTest, LastSessionOnlyWhileSignedIn) {
    const auto user = repo->registerUser("12345", "p1");
    sessionAt(user.ID, "2026-01-01 10:00:00", 10);
    sessionAt(user.ID, "2026-01-02 10:00:00", 20);
    EXPECT_EQ(repo->getLastUserSession(user.ID).ActiveTime, 20);
    auto signedOut = user;
    // Status 0 marks the user as signed out, after which no session is returned for them.
    signedOut.Status = 0;
    ASSERT_TRUE(repo->updateUser(signedOut));
    EXPECT_EQ(repo->getLastUserSession(user.ID).ID, 0);
    // An unknown user also answers an empty session, ID 0.
    EXPECT_EQ(repo->getLastUserSession(42).ID, 0);
}

// A session's active time and its entries are 32-bit signed: a stored value or a sum beyond that is
// refused and told, never read with its sign flipped.
TEST_F(UsersTest, SessionValuesBeyondThirtyTwoBitsAreRefused) {
    const auto user = repo->registerUser("12345", "p1");
    // Gives the planted Entries rows a sweepstake "s1" to refer to.
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    struct Case {
        const char* name;
        std::int64_t activeTime;
        std::vector<std::int64_t> entries;  // rows of the session
        const char* told;                   // nullptr: read as stored
    };
    // 2147483647 is the largest 32-bit signed value. In the first case the entries 2147483000 +
    // 647 add up to exactly that. 2147483648 and -2147483649 lie one past each end. 2147483647 + 1
    // overflows only as a sum.
    const Case cases[] = {
        {"the most", 2147483647, {2147483000, 647}, nullptr},
        {"active time beyond", 2147483648, {}, "ActiveTime out of range: 2147483648"},
        {"negative active time", -2147483649, {}, "ActiveTime out of range: -2147483649"},
        {"entries beyond as a sum", 1, {2147483647, 1}, "TotalEntries out of range: 2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM Entries");
        exec("DELETE FROM Session");
        // Bound as 64-bit, so the value reaches the column whole and the repository's own range
        // check is what is tested.
        const Poco::Int64 activeTime = c.activeTime;
        *raw << "INSERT INTO Session (StartedAt, ActiveTime, UserId, Archived) VALUES "
                "('2026-01-01 10:00:00', ?, ?, 0)",
            bind(activeTime), bind(user.ID), now;
        // Each entry row is tied to the session just inserted, the one with the highest ID.
        for (const Poco::Int64 entries : c.entries)
            *raw << "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt, SessionId) VALUES "
                    "('s1', ?, ?, '2026-01-01 10:00:00', (SELECT max(ID) FROM Session))",
                bind(user.ID), bind(entries), now;
        logs.clear();
        const auto session = repo->getLastUserSession(user.ID);
        // A start of 0 puts every session's start after the bound, so only the range check can
        // leave one out.
        const auto selected = repo->selectSessions(0);
        if (!c.told) {
            EXPECT_EQ(session.ActiveTime, 2147483647);
            EXPECT_EQ(session.TotalEntries, 2147483647);
            ASSERT_EQ(selected.size(), 1u);
            EXPECT_EQ(selected[0].TotalEntries, 2147483647);
            EXPECT_EQ(logs.count(), 0u);
            continue;
        }
        // A refused value drops the whole session: the last session comes back empty, and the list
        // leaves it out.
        EXPECT_EQ(session.ID, 0);
        EXPECT_TRUE(selected.empty());
        EXPECT_TRUE(logs.contains(Severity::error, "last session: " + std::string(c.told)));
        EXPECT_TRUE(logs.contains(Severity::error, "Unable to select sessions: " + std::string(c.told)));
    }
}

TEST_F(UsersTest, LastActiveUserIsTheOneOfTheLatestSession) {
    const auto first = repo->registerUser("111", "p1");
    const auto second = repo->registerUser("222", "p2");
    // The trailing numbers are the IDs the rows get on insert.
    sessionAt(first.ID, "2026-01-01 10:00:00", 0);   // 1
    sessionAt(second.ID, "2026-01-01 11:00:00", 0);  // 2
    sessionAt(first.ID, "2026-01-01 12:00:00", 0);   // 3
    // Renumbering first moves 3 to 4, then 2 to 7. The second user's 11:00 session now has the
    // highest ID, although the first user's 12:00 session starts later. The choice therefore goes
    // by session ID, not by start.
    exec("UPDATE Session SET ID = 4 WHERE ID = 3");
    exec("UPDATE Session SET ID = 7 WHERE ID = 2");
    auto last = repo->getLastActiveUser();
    EXPECT_EQ(last.ID, second.ID);
    EXPECT_EQ(last.UserName, "222");
    EXPECT_EQ(last.PartnerId, "p2");
    EXPECT_EQ(last.Status, 1u);

    auto out = second;
    // Once the second user is signed out, the first user's highest session, ID 4, decides.
    out.Status = 0;
    repo->updateUser(out);
    EXPECT_EQ(repo->getLastActiveUser().ID, first.ID);

    out = first;
    out.Status = 0;
    repo->updateUser(out);
    last = repo->getLastActiveUser();
    // With nobody signed in, the answer is an empty user whose Status is 0.
    EXPECT_EQ(last.ID, 0u);
    EXPECT_EQ(last.UserName, "");
    EXPECT_EQ(last.Status, 0u);
}

TEST_F(UsersTest, SignedInUserWithoutSessionIsNotTheLastActive) {
    // A signed-in user with no session still yields no last active user.
    repo->registerUser("111", "p1");
    EXPECT_EQ(repo->getLastActiveUser().ID, 0u);
}

TEST_F(UsersTest, RegistrationRules) {
    logs.clear();
    // An empty name or partner is refused before the database is touched: ID 0 and no log record.
    EXPECT_EQ(repo->registerUser("", "p1").ID, 0u);
    EXPECT_EQ(repo->registerUser("12345", "").ID, 0u);
    EXPECT_EQ(logs.count(), 0u);

    const auto user = repo->registerUser("12345", "p1");
    EXPECT_NE(user.ID, 0u);
    EXPECT_EQ(user.Points, 0.0);
    EXPECT_EQ(user.Status, 1u);
    // The same name and partner again breaks a uniqueness rule. The answer has ID 0 but still
    // reports Status 1.
    const auto again = repo->registerUser("12345", "p1");
    EXPECT_EQ(again.ID, 0u);
    EXPECT_EQ(again.Status, 1u);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to register user: Constraint violation"));
    // The same name with another partner is a different user.
    EXPECT_NE(repo->registerUser("12345", "p2").ID, 0u);
    EXPECT_EQ(repo->getUsersCount(), 2u);
}

// The user row and its power-up rows are stored together or not at all.
TEST_F(UsersTest, RegistrationIsAllOrNothing) {
    // Deleting power-up 3 leaves the new user's third progress row with nothing to point at.
    exec("DELETE FROM PowerUpsList WHERE Id = 3");  // the third power-up row now breaks its foreign key
    EXPECT_EQ(repo->registerUser("12345", "p1").ID, 0u);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to register user: Constraint violation"));
    // Neither the user row nor the first two progress rows remain, so the whole registration was
    // undone.
    EXPECT_EQ(countRows(*raw, "Users"), 0);
    EXPECT_EQ(countRows(*raw, "PowerUpsProgress"), 0);
    // With row 3 back, the same name and partner register, since the failed attempt left nothing
    // behind.
    exec("INSERT INTO PowerUpsList (Id, Title, Points) VALUES (3, 'Seven days streak', 2.0)");
    EXPECT_NE(repo->registerUser("12345", "p1").ID, 0u);
    EXPECT_EQ(countRows(*raw, "PowerUpsProgress"), 3);
}

TEST_F(UsersTest, NewUserHasThreeEmptyPowerUps) {
    const auto user = repo->registerUser("12345", "p1");
    // The power-ups come back keyed by their Id.
    const auto powerUps = repo->fetchPowerUps(user.ID);
    ASSERT_EQ(powerUps.size(), 3u);
    using Id = app::data::PowerUpRecord::Id;
    for (const Id id : {Id::OneDay, Id::ThreeDays, Id::SevenDays}) {
        const auto& record = powerUps.at(id);
        EXPECT_EQ(record.PowerUpId, id);
        EXPECT_EQ(record.Progress, 0.0);
        EXPECT_EQ(record.AccomplishedAt, "");
        EXPECT_EQ(record.UserId, static_cast<std::int32_t>(user.ID));
        // A nonzero RowId shows that the record maps to a stored row, which updatePowerUps later
        // writes back to.
        EXPECT_NE(record.RowId, 0);
    }
    // An unknown user has no progress rows, so the map is empty.
    EXPECT_TRUE(repo->fetchPowerUps(99).empty());
}

TEST_F(UsersTest, UpdatePowerUpsWritesEachStreakOfThatUserOnly) {
    const auto user = repo->registerUser("12345", "p1");
    // A second user with the same partner checks that the write touches no one else's rows.
    const auto other = repo->registerUser("999", "p1");
    auto powerUps = repo->fetchPowerUps(user.ID);
    using Id = app::data::PowerUpRecord::Id;
    powerUps[Id::OneDay].Progress = 1.0;
    powerUps[Id::OneDay].AccomplishedAt = "2026-01-01 10:00:00";
    powerUps[Id::SevenDays].Progress = 4.0;
    // ThreeDays is sent unchanged with the other two.
    EXPECT_TRUE(repo->updatePowerUps(powerUps));
    const auto read = repo->fetchPowerUps(user.ID);
    EXPECT_EQ(read.at(Id::OneDay).Progress, 1.0);
    EXPECT_EQ(read.at(Id::OneDay).AccomplishedAt, "2026-01-01 10:00:00");
    EXPECT_EQ(read.at(Id::SevenDays).Progress, 4.0);
    // The other user's records are all still zero and empty.
    for (const auto& [id, record] : repo->fetchPowerUps(other.ID)) {
        EXPECT_EQ(record.Progress, 0.0);
        EXPECT_EQ(record.AccomplishedAt, "");
    }
}

// Progress is stored for all three streaks or for none.
TEST_F(UsersTest, UpdatePowerUpsIsAllOrNothing) {
    const auto user = repo->registerUser("12345", "p1");
    using Id = app::data::PowerUpRecord::Id;
    auto complete = repo->fetchPowerUps(user.ID);
    for (auto& [id, record] : complete) record.Progress = 1.0;

    // A map without ThreeDays is refused as a whole, with exactly one log record.
    auto missing = complete;
    missing.erase(Id::ThreeDays);
    logs.clear();
    EXPECT_FALSE(repo->updatePowerUps(missing));
    EXPECT_EQ(logs.count(), 1u);

    // The store refuses the last of the three rows.
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON PowerUpsProgress WHEN NEW.PowerUpId = 3 "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // The trigger fails only the PowerUpId 3 row. The updates made to rows 1 and 2 must be undone
    // with it, so every record reads 0 afterwards.
    EXPECT_FALSE(repo->updatePowerUps(complete));
    for (const auto& [id, record] : repo->fetchPowerUps(user.ID)) EXPECT_EQ(record.Progress, 0.0);

    exec("DROP TRIGGER refuse");
    // With the trigger gone, the same map is stored in full.
    EXPECT_TRUE(repo->updatePowerUps(complete));
    for (const auto& [id, record] : repo->fetchPowerUps(user.ID)) EXPECT_EQ(record.Progress, 1.0);
}

TEST_F(UsersTest, GetUserMatchesExactlyAndAlwaysSaysSignedIn) {
    auto user = repo->registerUser("abc123", "p2");
    // Points 12.5 and Status 0 are stored, but getUser reports Status 1 whatever the stored value.
    user.Points = 12.5;
    user.Status = 0;
    ASSERT_TRUE(repo->updateUser(user));
    const auto found = repo->getUser("abc123", "p2");
    EXPECT_EQ(found.ID, user.ID);
    EXPECT_EQ(found.Points, 12.5);
    EXPECT_EQ(found.UserName, "abc123");
    EXPECT_EQ(found.PartnerId, "p2");
    EXPECT_EQ(found.Status, 1u);
    // Matching is exact: another letter case, another partner or an empty name finds no one.
    EXPECT_EQ(repo->getUser("ABC123", "p2").ID, 0u);
    EXPECT_EQ(repo->getUser("abc123", "p1").ID, 0u);
    EXPECT_EQ(repo->getUser("", "p2").ID, 0u);
}

TEST_F(UsersTest, UsersListPairsNamesWithPartners) {
    repo->registerUser("111", "p1");
    auto second = repo->registerUser("222", "p2");
    second.Status = 0;
    repo->updateUser(second);
    // Each pair holds the user's name and status together with the full partner row. The user's ID
    // and PartnerId are left empty in the pair.
    auto users = repo->getUsers();
    ASSERT_EQ(users.size(), 2u);
    // Sorted by name because the order of getUsers is not part of what is checked.
    std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.first.UserName < b.first.UserName; });
    EXPECT_EQ(users[0].first.UserName, "111");
    EXPECT_EQ(users[0].first.Status, 1u);
    EXPECT_EQ(users[0].first.ID, 0u);
    EXPECT_EQ(users[0].first.PartnerId, "");
    EXPECT_EQ(users[0].second.Id, "p1");
    EXPECT_EQ(users[0].second.Title, "Quintar");
    // The fixture's p1 has a point rate of 0.0.
    EXPECT_EQ(users[0].second.PointRate, 0.0);
    EXPECT_EQ(users[1].first.Status, 0u);
    EXPECT_EQ(users[1].second.Title, "Kestro");
}

TEST_F(UsersTest, UpdateUserSessionMovesTheSession) {
    logs.clear();
    // A zero user or session ID is refused without a log record.
    EXPECT_FALSE(repo->updateUserSession(0, 5));
    EXPECT_FALSE(repo->updateUserSession(5, 0));
    const auto user = repo->registerUser("12345", "p1");
    // A session made for user 0 is then moved to the registered user. After that it is that user's
    // last session.
    const auto sessionId = repo->createSession(0);
    EXPECT_TRUE(repo->updateUserSession(user.ID, sessionId));
    EXPECT_EQ(repo->getLastUserSession(user.ID).ID, static_cast<std::int32_t>(sessionId));
    // No such session: nothing changed, so no success.
    EXPECT_FALSE(repo->updateUserSession(user.ID, 99));
    EXPECT_EQ(logs.count(), 0u);
}

TEST_F(UsersTest, UpdateUserStoresStatusAndPointsOnly) {
    auto user = repo->registerUser("12345", "p1");
    // 1e6 + 0.25 is exact in a double, so equality checks a full round trip.
    user.Points = 1e6 + 0.25;
    user.Status = 0;
    // The changed name must not reach the store.
    user.UserName = "changed";
    EXPECT_TRUE(repo->updateUser(user));
    std::string name;
    double points = 0;
    std::uint32_t status = 9;
    *raw << "SELECT UserName, Points, Status FROM Users", into(name), into(points), into(status), now;
    EXPECT_EQ(name, "12345");
    EXPECT_EQ(points, 1e6 + 0.25);
    EXPECT_EQ(status, 0u);
    // A user that is not stored: nothing changed, so no success.
    user.ID = 77;
    EXPECT_FALSE(repo->updateUser(user));
}

// Window k of the seven is the local calendar day k days before today.
TEST_F(UsersTest, ActiveTimePerDayFollowsLocalDays) {
    // Index 0 is yesterday and index 6 is seven days ago. Yesterday adds 100 + 20 = 120. Two days
    // ago counts 7 and skips the archived 8. Seven days ago counts 70. Today, eight days ago and
    // the other user fall outside every window.
    const auto user = repo->registerUser("12345", "p1");
    const auto other = repo->registerUser("999", "p1");
    sessionAt(user.ID, localText(localMidnight(0, -1)), 100);           // yesterday 23:59:59
    sessionAt(user.ID, localText(localMidnight(-1, 5)), 20);            // yesterday 00:00:05
    sessionAt(user.ID, localText(localMidnight(0)), 1000);              // today 00:00:00: nowhere
    sessionAt(user.ID, localText(localMidnight(-2, 3600)), 7);          // two days ago
    sessionAt(user.ID, localText(localMidnight(-2, 7200)), 8, 1);       // archived: skipped
    sessionAt(user.ID, localText(localMidnight(-7, 60)), 70);           // seven days ago
    sessionAt(user.ID, localText(localMidnight(-8, 60)), 80);           // eight days ago: nowhere
    sessionAt(other.ID, localText(localMidnight(-1, 60)), 5000);        // someone else
    const auto days = repo->getTotalActiveTimePerDayForLast7Days(user.ID);
    EXPECT_EQ(days, (std::vector<seconds>{seconds{120}, seconds{7}, seconds{0}, seconds{0}, seconds{0}, seconds{0},
                                          seconds{70}}));
    // An unknown user still gets all seven windows, each zero.
    EXPECT_EQ(repo->getTotalActiveTimePerDayForLast7Days(42), std::vector<seconds>(7, seconds{0}));
}

TEST_F(UsersTest, SelectSessionsFromLocalMidnight) {
    const auto first = repo->registerUser("111", "p1");
    const auto second = repo->registerUser("222", "p2");
    // Only sessions starting at or after today's local midnight are selected. The 23:59:59 one is
    // left out.
    sessionAt(first.ID, localText(localMidnight(0, -1)), 1);  // yesterday 23:59:59
    sessionAt(first.ID, localText(localMidnight(0)), 2);      // today 00:00:00
    sessionAt(second.ID, localText(localMidnight(0, 60)), 3);
    // A session whose user is not stored is not selected either, so the answer is 2 and 3 only.
    sessionAt(99, localText(localMidnight(0, 120)), 4);  // no such user
    auto sessions = repo->selectSessions(localMidnight(0));
    std::vector<std::int32_t> times;
    // The active times are sorted because the order of selectSessions is not checked.
    for (const auto& s : sessions) times.push_back(s.ActiveTime);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<std::int32_t>{2, 3}));
}

TEST_F(UsersTest, PartnerLookups) {
    EXPECT_EQ(repo->getPartner("p1").Title, "Quintar");
    // An unknown partner answers an empty record: no title, zero rate and not active.
    const auto unknown = repo->getPartner("nope");
    EXPECT_EQ(unknown.Title, "");
    EXPECT_EQ(unknown.PointRate, 0.0);
    EXPECT_FALSE(unknown.IsActive);
}

TEST_F(UsersTest, ActivePartnersWithTheDefaultFirst) {
    // The default is written second.
    repo->insertPartners({makePartner("p1", "Quintar", 1.0, false), makePartner("p2", "Kestro", 10.0, true)});
    // With the second flag set, the default p2 comes first although it was written second.
    const auto partners = repo->getAllPartners(true, true);
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(partners[0].Id, "p2");
    EXPECT_TRUE(partners[0].IsDefault);
    // The first flag picks active partners when true and inactive ones when false. Until p3 is
    // added, there is no inactive partner.
    EXPECT_TRUE(repo->getAllPartners(false, false).empty());
    auto inactive = makePartner("p3", "Third");
    inactive.IsActive = false;
    repo->insertPartners({inactive});
    const auto onlyInactive = repo->getAllPartners(false, false);
    ASSERT_EQ(onlyInactive.size(), 1u);
    EXPECT_EQ(onlyInactive[0].Id, "p3");
    // Active partners, without the default first, are still the two stored ones.
    EXPECT_EQ(repo->getAllPartners(true, false).size(), 2u);
}

TEST_F(UsersTest, InsertPartnersReplacesStoredRows) {
    const auto user = repo->registerUser("12345", "p1");
    auto changed = makePartner("p1", "Quintar", 3.0, true);
    changed.SignupUrl = "https://example.test/new";
    // p1 is written again under its own ID, so its rate and signup link change and the partner
    // count stays 2.
    repo->insertPartners({changed});
    EXPECT_EQ(repo->getPartner("p1").PointRate, 3.0);
    EXPECT_EQ(repo->getPartner("p1").SignupUrl, "https://example.test/new");
    EXPECT_EQ(countRows(*raw, "Partners"), 2);
    // The user still points at a partner that exists.
    EXPECT_EQ(repo->getUsers().size(), 1u);
    // The registered user of p1 is still found after p1's row is replaced.
    EXPECT_EQ(repo->getUser("12345", "p1").ID, user.ID);
}

// A start whose configuration fetch failed has no partners to write: nothing changes and nothing
// is logged, since nothing went wrong.
TEST_F(UsersTest, InsertingNoPartnersStoresNothingAndSaysNothing) {
    logs.clear();
    // An empty list answers true.
    EXPECT_TRUE(repo->insertPartners({}));
    EXPECT_TRUE(logs.entries().empty());
    // Both stored partners are still there, unchanged.
    EXPECT_EQ(countRows(*raw, "Partners"), 2);
    EXPECT_EQ(repo->getPartner("p1").Title, "Quintar");
}

// A partner that cannot be written leaves the stored list as it was, also the partners before it.
TEST_F(UsersTest, InsertPartnersWritesAllOrNothing) {
    // Registers a user of p2, the partner that the failed write would have to replace.
    repo->registerUser("12345", "p2");
    const auto before = repo->getAllPartners(true, false);
    logs.clear();
    // The second takes the title of the stored p2, whose replacement would orphan its user.
    auto third = makePartner("p3", "Third");
    // p3 alone would be valid, but the p4 failure undoes it too. The answer is false.
    EXPECT_FALSE(repo->insertPartners({third, makePartner("p4", "Kestro")}));
    EXPECT_TRUE(logs.contains(Severity::error, "Constraint violation"));
    EXPECT_EQ(repo->getPartner("p3").Title, "");
    EXPECT_EQ(repo->getAllPartners(true, false).size(), before.size());
    // p2 keeps its title, so its user is not orphaned.
    EXPECT_EQ(repo->getPartner("p2").Title, "Kestro");

    // On its own p3 is stored, which shows the earlier refusal came from p4.
    EXPECT_TRUE(repo->insertPartners({third}));
    EXPECT_EQ(repo->getPartner("p3").Title, "Third");
}

TEST_F(UsersTest, LargestUserIdsSurvive) {
    // The largest unsigned 32-bit ID, 4294967295, is planted through a 64-bit binding because it
    // does not fit a signed 32-bit value.
    const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t bigValue = big;
    *raw << "INSERT INTO Users (ID, UserName, PartnerId, Points) VALUES (?, 'big', 'p1', 0)", bind(bigValue), now;
    EXPECT_EQ(repo->getUser("big", "p1").ID, big);
    // Creating and reading a session for that ID shows it is not truncated or sign-flipped on its
    // way through the session queries.
    const auto sessionId = repo->createSession(big);
    EXPECT_EQ(repo->getLastUserSession(big).ID, static_cast<std::int32_t>(sessionId));
}

}  // namespace
