/*
 * Tests PointsManager against a database-backed engine fixture, acting only through the manager
 * and then checking the Users, Session, PowerUpsProgress and Outbox rows, the fake telemetry's
 * recorded postbacks and external events, and the captured logs. Awards are checked to update the
 * in-memory user, the user's stored total and the session's points together, and to queue a
 * postback that is delivered off the test thread, so each test calls settle() before its checks.
 * Streak tests seed per-day session rows and a fixed local clock, then check progress,
 * accomplishment time, rewards and one payment per reached streak. Refused writes show that an
 * award is stored and sent entirely or not at all.
 */
#include "app/core/PointsManager.h"

#include "app/core/AppTelemetry.h"
#include "app/core/ConfigurationProvider.h"
#include "tests/app/core/EngineFixture.h"
#include "tests/app/core/FakeHttpClient.h"
#include "tests/app/core/StoreRefusals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using app::AchievementType;
using app::data::PowerUpRecord;
using engine_testing::EngineTest;
using nlohmann::json;
using platform::log::Severity;
using Id = PowerUpRecord::Id;

// Fixture shared by every test below; the fields are rebuilt in SetUp, so no test sees another's
// awards or rows.
class PointsManagerTest : public EngineTest {
  protected:
    // The base setup must run first, as it provides the store, repository, telemetry and outbox
    // used here; the session ID is the one most award tests pass to addPoints.
    void SetUp() override {
        EngineTest::SetUp();
        points = makePoints();
        user = makeUser("1234", "p2");  // rate 10.0
        session = repo->createSession(user.ID);
    }

    double sessionPoints(std::uint32_t id) {
        // Starts at -1.0, a value no test expects, so a read that fills nothing cannot pass as a
        // zero balance.
        double total = -1.0;
        *raw << "SELECT Points FROM Session WHERE ID = ?", Poco::Data::Keywords::bind(id),
            Poco::Data::Keywords::into(total), Poco::Data::Keywords::now;
        return total;
    }

    // Active seconds on the local day daysAgo before today (1 is yesterday).
    void activeOn(int daysAgo, std::int64_t seconds) {
        // StartedAt is written as local text of a time within that day, so the manager's per-day
        // totals count this row's ActiveTime toward that day.
        const std::string startedAt = store_testing::localText(store_testing::localMidnight(-daysAgo, 3600));
        *raw << "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES (?, ?, ?)",
            Poco::Data::Keywords::bind(startedAt), Poco::Data::Keywords::bind(seconds),
            Poco::Data::Keywords::bind(user.ID), Poco::Data::Keywords::now;
    }

    // A plain UPDATE, so it changes nothing when the user has no row for that power-up.
    void setProgress(Id id, double progress) {
        *raw << "UPDATE PowerUpsProgress SET Progress = ? WHERE UserId = ? AND PowerUpId = ?",
            Poco::Data::Keywords::bind(progress), Poco::Data::Keywords::bind(user.ID),
            Poco::Data::Keywords::bind(static_cast<int>(id)), Poco::Data::Keywords::now;
    }

    // Reads back through the repository rather than the raw session; at() throws when the power-up
    // is absent, failing the test.
    double storedProgress(Id id) { return repo->fetchPowerUps(user.ID).at(id).Progress; }

    std::shared_ptr<app::PointsManager> points;
    app::data::UserData user;
    std::uint32_t session = 0;
};

// One full award: in-memory, stored and session totals agree, and the postback carries the
// partner's PostbackId, the user's external ID, the reason text for the kind and the extra JSON
// unchanged.
TEST_F(PointsManagerTest, AwardUpdatesUserAndSessionAndSendsThePostbackFromTasks) {
    // The amount is given explicitly, since a SweepstakesWinner award of 0 is refused (see the
    // range cases below).
    EXPECT_TRUE(points->addPoints(user, AchievementType::SweepstakesWinner, session, {{"sweepstakeId", "s1"}},
                                  1500.0));
    settle();

    EXPECT_DOUBLE_EQ(user.Points, 1500.0);
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 1500.0);
    EXPECT_DOUBLE_EQ(sessionPoints(session), 1500.0);
    ASSERT_EQ(telemetry->postbacks.size(), 1u);
    const auto& postback = telemetry->postbacks[0];
    EXPECT_EQ(postback.configId, repo->getPartner("p2").PostbackId);
    EXPECT_EQ(postback.userId, "1234");
    EXPECT_DOUBLE_EQ(postback.points, 1500.0);
    EXPECT_EQ(postback.reason, "Sweepstakes winner");
    EXPECT_EQ(postback.extra, (json{{"sweepstakeId", "s1"}}));
    // The postback is recorded on a thread other than the test's, which is why settle() must come
    // before these checks.
    EXPECT_NE(postback.thread, std::this_thread::get_id());
}

// An explicit amount is paid as given (7.5), while 0 picks the kind's configured value (50 for
// OnboardingBonus, 20 for SevenDaysStreak); kinds with no configured value, and negative, NaN or
// huge amounts, are refused.
TEST_F(PointsManagerTest, AmountsAndTheirRangeCheck) {
    struct Case {
        AchievementType kind;
        double amount;
        double added;  // negative: refused
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c :
         {Case{AchievementType::ClaimTheOffer, 7.5, 7.5}, Case{AchievementType::OnboardingBonus, 0.0, 50.0},
          Case{AchievementType::SevenDaysStreak, 0.0, 20.0},
          Case{AchievementType::SweepstakesWinner, 0.0, -1.0},
          Case{AchievementType::ClaimTheOffer, 0.0, -1.0}, Case{AchievementType::ClaimTheOffer, -5.0, -1.0},
          Case{AchievementType::ClaimTheOffer, nan, -1.0},
          Case{AchievementType::ClaimTheOffer, 1e12, -1.0}}) {
        // Names the failing case by kind number and amount; NaN prints as "nan".
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.amount));
        logs.clear();
        // The user is not reset between cases, so points build up: 7.5, then 57.5, then 77.5, and
        // stay there for the refused cases.
        const double before = user.Points;
        const std::size_t sent = telemetry->postbacks.size();
        points->addPoints(user, c.kind, session, {}, c.amount);
        settle();
        if (c.added < 0.0) {
            EXPECT_DOUBLE_EQ(user.Points, before);
            EXPECT_EQ(telemetry->postbacks.size(), sent);
            // Nothing at all (a prize of 0) is no award either: no postback of 0 points.
            EXPECT_TRUE(logs.contains(Severity::error, "Refused to assign points out of range") ||
                        logs.contains(Severity::warning, "No points to assign"));
        } else {
            EXPECT_DOUBLE_EQ(user.Points, before + c.added);
            ASSERT_EQ(telemetry->postbacks.size(), sent + 1);
            EXPECT_DOUBLE_EQ(telemetry->postbacks.back().points, c.added);
        }
        // Refused or not, the stored total must match the in-memory one after every case.
        EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), user.Points);
    }
}

TEST_F(PointsManagerTest, IncompleteUserGetsNothing) {
    // A default user, one with an empty partner and one with an empty external ID; each is a copy,
    // so the fixture's user is untouched.
    for (app::data::UserData incomplete :
         {app::data::UserData{}, app::data::UserData{user.ID, 0.0, "1234", "", 1},
          app::data::UserData{user.ID, 0.0, "", "p2", 1}}) {
        EXPECT_FALSE(points->addPoints(incomplete, AchievementType::OnboardingBonus, session, {}, 5.0));
        EXPECT_DOUBLE_EQ(incomplete.Points, 0.0);
    }
    settle();
    EXPECT_TRUE(logs.contains(Severity::warning, "No active user to assign points"));
    EXPECT_TRUE(telemetry->postbacks.empty());
    // Neither the real user's total nor its session changed, although the incomplete users reused
    // its ID.
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 0.0);
    EXPECT_DOUBLE_EQ(sessionPoints(session), 0.0);
}

// Session 0 has no row, so only the session step fails; the user's total and the postback still go
// through.
TEST_F(PointsManagerTest, AwardWithoutSessionRowWarnsAndStillUpdatesTheUser) {
    points->addPoints(user, AchievementType::ClaimTheOffer, 0, {{"offerId", "o1"}}, 3.0);
    settle();
    EXPECT_TRUE(logs.contains(Severity::warning, "There was a problem assigning points to the session 0"));
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 3.0);
    ASSERT_EQ(telemetry->postbacks.size(), 1u);
    EXPECT_EQ(telemetry->postbacks[0].extra, (json{{"offerId", "o1"}}));
}

// The fake telemetry refuses the postback; the manager turns the failed request into one external
// event carrying the fake's URL, request body, response body and status.
TEST_F(PointsManagerTest, RefusedPostbackBecomesExternalEventAndTheAwardStands) {
    telemetry->refusePostback = true;
    // OnboardingBonus with 0 pays its configured 50, which stays stored despite the refused
    // postback.
    points->addPoints(user, AchievementType::OnboardingBonus, session, {}, 0.0);
    settle();

    ASSERT_EQ(telemetry->externals.size(), 1u);
    const auto& external = telemetry->externals[0];
    EXPECT_EQ(external.message, "Request failed");
    EXPECT_EQ(external.url, "https://telemetry.test/events");
    EXPECT_EQ(external.requestBody, "{\"postback\":1}");
    EXPECT_EQ(external.responseBody, "denied");
    EXPECT_EQ(external.status, 403);
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 50.0);
    EXPECT_DOUBLE_EQ(sessionPoints(session), 50.0);
    // Refused once is refused: the postback is not sent a second time.
    outbox->deliver();
    settle();
    // The fake still holds only the one refused attempt, so the second delivery sent nothing.
    EXPECT_EQ(telemetry->postbacks.size(), 1u);
}

// Stored postbacks that cannot be sent as they stand (a damaged row, or another program's): each is
// refused without a request and logged, never sent as it stands, and the one behind it goes out.
TEST_F(PointsManagerTest, AStoredPostbackBeyondItsRangeIsRefusedNeverSent) {
    // Each case writes one bad field into a stored postback: points of 1e15 or -5, points as the
    // text "50", or a reason that is the number 7.
    struct Case {
        const char* name;
        const char* points;
        const char* reason;
        const char* logged;
    };
    for (const Case& c : {
             Case{"10^15", "1e15", R"("Claim the offer")", "points is beyond the range of an award"},
             Case{"negative", "-5", R"("Claim the offer")", "points is beyond the range of an award"},
             Case{"a text", R"("50")", R"("Claim the offer")", "points is not a number"},
             Case{"no reason", "50", "7", "reason is not a text"},
         }) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM Outbox");
        telemetry->postbacks.clear();
        logs.clear();
        // Builds the payload by concatenation so the raw points and reason text land in the JSON
        // as given, including values the manager itself would never write; State 0 and a distinct
        // IdempotencyKey per row.
        const auto row = [&](const std::string& points, const std::string& reason, const std::string& key) {
            exec(
                "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) VALUES "
                "('postback', " +
                std::to_string(user.ID) + R"(, '{"configId": "c1", "userId": "1234", "points": )" + points +
                R"(, "reason": )" + reason + R"(, "extra": {}, "time": 1}', 0, datetime('now'), ')" + key +
                "')");
        };
        row(c.points, c.reason, "bad");
        // 4294967295, the largest 32-bit unsigned value, is within range and must still be sent
        // after the bad row ahead of it.
        row("4294967295", R"("Claim the offer")", "largest");
        outbox->deliver();
        settle();
        // flush() after settle() lets the sent row leave the store before the table is read.
        outbox->flush();
        ASSERT_EQ(telemetry->postbacks.size(), 1u);
        EXPECT_DOUBLE_EQ(telemetry->postbacks[0].points, 4294967295.0);
        EXPECT_EQ(telemetry->postbacks[0].idempotencyKey, "largest");
        std::vector<int> states;
        *raw << "SELECT State FROM Outbox", Poco::Data::Keywords::into(states), Poco::Data::Keywords::now;
        // The one refused, and logged, has left the store as the one taken.
        EXPECT_TRUE(states.empty());
        EXPECT_TRUE(logs.contains(Severity::error, c.logged));
    }
}

TEST_F(PointsManagerTest, StreaksAdvanceAwardAndAreStored) {
    // 5400 seconds is the daily threshold: yesterday and the day before qualify, the third day
    // falls one second short, so the streak counts 2 and the fourth day is not reached.
    activeOn(1, 5400);  // exactly enough
    activeOn(2, 6000);
    activeOn(3, 5399);  // one second short: ends the streak
    activeOn(4, 9000);
    // A fixed local time makes AccomplishedAt an exact, comparable text.
    fakeClock.setLocal(2026, 3, 4, 5, 6, 7);

    const app::data::PowerUpsInfo info = points->updatePowerUpsProgress(user, session);
    settle();

    // OneDay reaches its goal and is paid 10; ThreeDays and SevenDays stand at 2 and pay nothing
    // yet.
    EXPECT_DOUBLE_EQ(info.at(Id::OneDay).Progress, 1.0);
    EXPECT_EQ(info.at(Id::OneDay).AccomplishedAt, "2026-03-04 05:06:07");
    EXPECT_DOUBLE_EQ(info.at(Id::ThreeDays).Progress, 2.0);
    EXPECT_DOUBLE_EQ(info.at(Id::SevenDays).Progress, 2.0);
    EXPECT_DOUBLE_EQ(info.at(Id::OneDay).Reward, 10.0);
    EXPECT_DOUBLE_EQ(info.at(Id::ThreeDays).Reward, 15.0);
    EXPECT_DOUBLE_EQ(info.at(Id::SevenDays).Reward, 20.0);
    EXPECT_DOUBLE_EQ(storedProgress(Id::OneDay), 1.0);
    EXPECT_DOUBLE_EQ(storedProgress(Id::ThreeDays), 2.0);
    ASSERT_EQ(telemetry->postbacks.size(), 1u);
    EXPECT_EQ(telemetry->postbacks[0].reason, "One day streak");
    EXPECT_DOUBLE_EQ(user.Points, 10.0);
    EXPECT_DOUBLE_EQ(sessionPoints(session), 10.0);

    // OneDay stays accomplished; the others are counted again.
    exec("UPDATE Session SET ActiveTime = 5400 WHERE ActiveTime = 5399");
    const app::data::PowerUpsInfo again = points->updatePowerUpsProgress(user, session);
    settle();
    EXPECT_DOUBLE_EQ(again.at(Id::ThreeDays).Progress, 3.0);
    EXPECT_DOUBLE_EQ(again.at(Id::SevenDays).Progress, 4.0);
    EXPECT_EQ(again.at(Id::OneDay).AccomplishedAt, "2026-03-04 05:06:07");
    ASSERT_EQ(telemetry->postbacks.size(), 2u);
    EXPECT_EQ(telemetry->postbacks[1].reason, "Three days streak");
    EXPECT_DOUBLE_EQ(user.Points, 25.0);
}

// Stored progress of 2 drops to 0 because yesterday's 100 seconds break the streak, even though
// the day before qualifies.
TEST_F(PointsManagerTest, ProgressFallsBackAfterAShortDay) {
    setProgress(Id::ThreeDays, 2.0);
    activeOn(1, 100);
    activeOn(2, 9000);
    const app::data::PowerUpsInfo info = points->updatePowerUpsProgress(user, session);
    settle();
    EXPECT_DOUBLE_EQ(info.at(Id::ThreeDays).Progress, 0.0);
    EXPECT_DOUBLE_EQ(storedProgress(Id::ThreeDays), 0.0);
    EXPECT_TRUE(telemetry->postbacks.empty());
}

TEST_F(PointsManagerTest, UnreadableDailyTotalsKeepTheStoredProgress) {
    setProgress(Id::ThreeDays, 2.0);
    // Dropping the table makes the daily totals unreadable: the stored progress is kept as it was
    // and the rewards are still returned.
    exec("DROP TABLE Session");
    const app::data::PowerUpsInfo info = points->updatePowerUpsProgress(user, session);
    EXPECT_DOUBLE_EQ(info.at(Id::ThreeDays).Progress, 2.0);
    EXPECT_DOUBLE_EQ(storedProgress(Id::ThreeDays), 2.0);
    EXPECT_DOUBLE_EQ(info.at(Id::OneDay).Reward, 10.0);
}

TEST_F(PointsManagerTest, PageQueryEvaluatesOnceUntilReset) {
    app::data::UserData nobody;
    // A user with no data gets an empty answer.
    EXPECT_TRUE(points->getPowerUpsInfo(nobody, session).empty());

    activeOn(1, 6000);
    EXPECT_DOUBLE_EQ(points->getPowerUpsInfo(user, session).at(Id::OneDay).Progress, 1.0);
    setProgress(Id::ThreeDays, 0.0);
    // The cached first answer still shows ThreeDays at 1; reset() clears it, and the next query
    // counts both days (2).
    activeOn(2, 6000);
    // Cached: the new day is not seen yet.
    EXPECT_DOUBLE_EQ(points->getPowerUpsInfo(user, session).at(Id::ThreeDays).Progress, 1.0);
    points->reset();
    EXPECT_DOUBLE_EQ(points->getPowerUpsInfo(user, session).at(Id::ThreeDays).Progress, 2.0);
    settle();
    // Only the OneDay award from the first evaluation was paid; later queries did not pay it
    // again.
    EXPECT_EQ(telemetry->postbacks.size(), 1u);
}

TEST_F(PointsManagerTest, UserWithoutPowerUpRowsGetsRewardsOnly) {
    // Without progress rows the three power-ups are still listed with their rewards, but nothing
    // advances or is paid, though yesterday qualifies.
    exec("DELETE FROM PowerUpsProgress");
    activeOn(1, 6000);
    const app::data::PowerUpsInfo info = points->updatePowerUpsProgress(user, session);
    settle();
    ASSERT_EQ(info.size(), 3u);
    EXPECT_DOUBLE_EQ(info.at(Id::OneDay).Progress, 0.0);
    EXPECT_DOUBLE_EQ(info.at(Id::SevenDays).Reward, 20.0);
    EXPECT_TRUE(telemetry->postbacks.empty());
}

TEST_F(PointsManagerTest, NullPartsAreRefused) {
    // An empty value function is refused with invalid_argument; a null repository, telemetry or
    // outbox is refused with any exception.
    EXPECT_THROW(app::PointsManager(app::PointsManager::AchievementValues{}, store, telemetry, outbox),
                 std::invalid_argument);
    EXPECT_ANY_THROW(app::PointsManager([](AchievementType) { return 1.0; },
                                        std::shared_ptr<app::IUserDataRepository>(), telemetry, outbox));
    EXPECT_ANY_THROW(app::PointsManager([](AchievementType) { return 1.0; }, store,
                                        std::shared_ptr<app::IRewardsTelemetry>(), outbox));
    EXPECT_ANY_THROW(app::PointsManager([](AchievementType) { return 1.0; }, store, telemetry,
                                        std::shared_ptr<app::Outbox>()));
}

TEST_F(PointsManagerTest, ProductConfigurationAndTelemetryCarryTheAward) {
    const std::string url = "http://127.0.0.1:9/telemetry";
    auto exchange = std::make_shared<client_testing::Exchange>();
    // Real product telemetry whose HTTP client is a fake recording each request, so the sent
    // envelope can be read back.
    auto product = std::make_shared<app::AppTelemetry>(
        common::TelemetryApiParams{url, "", "anon", "orbelin", "0.17.0", "session"},
        std::make_unique<client_testing::FakeHttpClient>(url, exchange),
        [](const std::string& target, const http::Headers& headers) {
            return std::make_unique<analytics::EventDispatcher>(target, headers, nullptr,
                                                                std::chrono::milliseconds(100));
        });
    // Built from a ConfigurationProvider instead of a value function; it supplies the 50 paid for
    // OnboardingBonus with amount 0.
    app::PointsManager manager(std::make_shared<app::ConfigurationProvider>(), store, product, outbox);

    manager.addPoints(user, AchievementType::OnboardingBonus, session, {}, 0.0);
    settle();

    ASSERT_EQ(exchange->requests.size(), 1u);
    const json envelope = json::parse(exchange->requests[0].body);
    // The request type name only has to appear somewhere in the envelope; the award's fields are
    // read from its "data" object.
    EXPECT_NE(envelope.dump().find("PostbackRequest"), std::string::npos);
    const json& data = envelope.at("data");
    EXPECT_EQ(data.at("points"), 50.0);
    EXPECT_EQ(data.at("reason"), "Onboarding bonus");
    EXPECT_EQ(data.at("userId"), "1234");
    EXPECT_EQ(data.at("configId"), repo->getPartner("p2").PostbackId);
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 50.0);

    EXPECT_ANY_THROW(
        app::PointsManager(std::shared_ptr<app::ConfigurationProvider>(), store, product, outbox));
    EXPECT_ANY_THROW(app::PointsManager(std::make_shared<app::ConfigurationProvider>(), store,
                                        std::shared_ptr<app::AppTelemetry>(), outbox));
}

// A store that refuses one step of an award (the user's total, the session's points, the kept
// postback): nothing is stored or sent, and the award made again later is paid once.
TEST_F(PointsManagerTest, RefusedStepStoresAndSendsNothingAndALaterAwardIsPaidOnce) {
    using store_testing::allowWrites;
    using store_testing::refuseWrites;
    // Each step is refused in turn; after each refusal the same award is made again with writes
    // allowed.
    const std::pair<const char*, const char*> steps[] = {
        {"Users", "UPDATE"}, {"Session", "UPDATE"}, {"Outbox", "INSERT"}};
    double expected = 0.0;
    for (const auto& [table, operation] : steps) {
        SCOPED_TRACE(table);
        refuseWrites(*raw, table, operation);
        EXPECT_FALSE(
            points->addPoints(user, AchievementType::ClaimTheOffer, session, {{"offerId", "o1"}}, 5.0));
        settle();
        // expected counts only successful awards: 0, then 5, then 10 at the start of each pass, so
        // a refused step left no partial total.
        EXPECT_DOUBLE_EQ(user.Points, expected);
        EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), expected);
        EXPECT_DOUBLE_EQ(sessionPoints(session), expected);
        outbox->flush();
        EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);
        // One postback per successful award, so the count is expected divided by 5.
        EXPECT_EQ(telemetry->postbacks.size(), static_cast<std::size_t>(expected / 5.0));

        allowWrites(*raw, table, operation);
        EXPECT_TRUE(
            points->addPoints(user, AchievementType::ClaimTheOffer, session, {{"offerId", "o1"}}, 5.0));
        settle();
        expected += 5.0;
        EXPECT_DOUBLE_EQ(user.Points, expected);
        EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), expected);
        EXPECT_DOUBLE_EQ(sessionPoints(session), expected);
        EXPECT_EQ(telemetry->postbacks.size(), static_cast<std::size_t>(expected / 5.0));
        outbox->flush();
        // A delivered postback leaves the Outbox table empty.
        EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);  // delivered
    }
}

// A streak is marked reached only together with its award: with the award refused the progress is
// not stored, and the next evaluation pays the streak once.
TEST_F(PointsManagerTest, StreakAndItsAwardAreStoredTogether) {
    activeOn(1, 6000);
    // The streak qualifies, but refusing the outbox insert refuses its award, so neither progress
    // nor points are stored.
    store_testing::refuseWrites(*raw, "Outbox", "INSERT");
    const app::data::PowerUpsInfo refused = points->updatePowerUpsProgress(user, session);
    settle();
    EXPECT_DOUBLE_EQ(storedProgress(Id::OneDay), 0.0);
    EXPECT_DOUBLE_EQ(refused.at(Id::OneDay).Progress, 0.0);
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 0.0);
    EXPECT_TRUE(telemetry->postbacks.empty());

    store_testing::allowWrites(*raw, "Outbox", "INSERT");
    // Nothing was cached: the page's next question evaluates again.
    EXPECT_DOUBLE_EQ(points->getPowerUpsInfo(user, session).at(Id::OneDay).Progress, 1.0);
    points->reset();
    points->updatePowerUpsProgress(user, session);
    settle();
    EXPECT_DOUBLE_EQ(storedProgress(Id::OneDay), 1.0);
    ASSERT_EQ(telemetry->postbacks.size(), 1u);
    EXPECT_EQ(telemetry->postbacks[0].reason, "One day streak");
    EXPECT_DOUBLE_EQ(user.Points, 10.0);
    EXPECT_DOUBLE_EQ(storedUserPoints(user.ID), 10.0);
}

// A progress update and an award of one user leave every row of another user as it was.
TEST_F(PointsManagerTest, AnotherUsersRowsAreLeftAlone) {
    // A second user under another partner, with its own session, whose rows must not change.
    const app::data::UserData other = makeUser("5678", "p1");
    const std::uint32_t otherSession = repo->createSession(other.ID);
    ageSessions();
    // Joins that user's Users, Session and PowerUpsProgress rows into one text per row, so a
    // single comparison covers all three tables.
    const auto rowsOf = [&](std::uint32_t id) {
        std::vector<std::string> rows;
        *raw << "SELECT 'U' || Points || Status FROM Users WHERE ID = ?1 UNION ALL "
                "SELECT 'S' || ID || ActiveTime || Points FROM Session WHERE UserId = ?1 UNION ALL "
                "SELECT 'P' || PowerUpId || Progress || AccomplishedAt FROM PowerUpsProgress WHERE UserId = "
                "?1",
            Poco::Data::Keywords::bind(id), Poco::Data::Keywords::into(rows), Poco::Data::Keywords::now;
        return rows;
    };
    const auto before = rowsOf(other.ID);
    // The other user must have rows, or the comparison after the award would prove nothing.
    ASSERT_FALSE(before.empty());
    activeOn(1, 6000);
    activeOn(2, 6000);
    points->updatePowerUpsProgress(user, session);
    points->addPoints(user, AchievementType::ClaimTheOffer, session, {{"offerId", "o1"}}, 5.0);
    settle();
    EXPECT_GT(storedUserPoints(user.ID), 0.0);
    EXPECT_EQ(rowsOf(other.ID), before);
    EXPECT_NE(otherSession, session);
}

}  // namespace
