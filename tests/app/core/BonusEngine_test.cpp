#include "app/core/BonusEngine.h"

#include "app/core/DailyReporter.h"
#include "app/core/Settings.h"
#include "app/core/UsersManager.h"
#include "tests/app/core/EngineFixture.h"
#include "tests/app/core/StoreLock.h"
#include "tests/app/core/StoreRefusals.h"
#include "utils/Paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

using app::data::PowerUpRecord;
using engine_testing::EngineTest;
using engine_testing::ok;
using engine_testing::promotion;
using nlohmann::json;
using platform::log::Severity;

class BonusEngineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        points = makePoints();
    }

    // The current user: registered with the partner (p1 rate 1.0, p2 rate 10.0).
    void signIn(const std::string& name, const std::string& partnerId) {
        current = std::make_shared<app::data::UserData>(makeUser(name, partnerId));
    }

    // Built with the backend's answers to its construction taken.
    std::unique_ptr<app::BonusEngine> makeEngine(std::shared_ptr<app::DailyReporter> reporter = nullptr) {
        app::BonusEngine::Users users{[this] { return current; }, [this] { return repo->getUsersCount(); }};
        auto engine = std::make_unique<app::BonusEngine>(store, makeSweepstakes(), points,
                                                         std::move(reporter), users, fakeClock.clock());
        settle();
        return engine;
    }

    // A session start and the backend's answers to it (join, winner).
    bool start(app::BonusEngine& engine) {
        const bool started = engine.startSession();
        settle();
        return started;
    }
    void tick(app::BonusEngine& engine, std::int64_t seconds) {
        engine.onActiveTime(seconds);
        settle();
    }

    std::int64_t activeTime(std::uint32_t session) {
        std::int64_t seconds = -1;
        *raw << "SELECT ActiveTime FROM Session WHERE ID = ?", Poco::Data::Keywords::bind(session),
            Poco::Data::Keywords::into(seconds), Poco::Data::Keywords::now;
        return seconds;
    }

    std::int64_t number(const std::string& sql) {
        std::int64_t value = -1;
        *raw << sql, Poco::Data::Keywords::into(value), Poco::Data::Keywords::now;
        return value;
    }

    std::uint32_t lastSessionId() {
        return static_cast<std::uint32_t>(repo->getLastUserSession(current->ID).ID);
    }

    std::size_t postbacks(const std::string& reason) {
        std::size_t n = 0;
        for (const auto& postback : telemetry->postbacks)
            if (postback.reason == reason) ++n;
        return n;
    }

    std::shared_ptr<app::data::UserData> current;
    std::shared_ptr<app::PointsManager> points;
};

TEST_F(BonusEngineTest, FirstSessionOfFirstUserEarnsTheOnboardingBonusOnce) {
    signIn("1234", "p2");
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 1);
    EXPECT_EQ(postbacks("Onboarding bonus"), 1u);
    EXPECT_DOUBLE_EQ(current->Points, 50.0);
    EXPECT_DOUBLE_EQ(storedUserPoints(current->ID), 50.0);

    engine->stopSession();
    ageSessions();
    ASSERT_TRUE(start(*engine));
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 2);
    EXPECT_EQ(postbacks("Onboarding bonus"), 1u);
}

TEST_F(BonusEngineTest, NoSessionWithoutACompleteUser) {
    auto engine = makeEngine();
    EXPECT_FALSE(engine->startSession());
    EXPECT_TRUE(logs.contains(Severity::debug, "No active user, skip starting session"));
    current = std::make_shared<app::data::UserData>();
    EXPECT_FALSE(engine->startSession());
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 0);
    EXPECT_DOUBLE_EQ(engine->getPointRate(), 1.0);
    EXPECT_TRUE(engine->getPowerUpsInfo().empty());
    EXPECT_TRUE(logs.contains(Severity::debug, "Power Ups Progress can't be retrieved. Invalid user data."));
}

TEST_F(BonusEngineTest, TicksCreditTheSessionAndEarnEntriesWithinOnePeriod) {
    struct Case {
        std::int64_t seconds;
        std::int64_t credited;
        std::uint32_t entries;
    };
    signIn("1234", "p1");
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    const std::uint32_t session = lastSessionId();
    std::int64_t total = 0;
    std::uint32_t entries = 0;
    for (const Case& c :
         {Case{600, 600, 100}, Case{300, 300, 0}, Case{599, 599, 0}, Case{601, 600, 100}, Case{900, 600, 100},
          Case{-50, 0, 0}, Case{std::numeric_limits<std::int64_t>::min(), 0, 0},
          Case{std::numeric_limits<std::int64_t>::max(), 600, 100}}) {
        SCOPED_TRACE(c.seconds);
        tick(*engine, c.seconds);
        total += c.credited;
        entries += c.entries;
        EXPECT_EQ(activeTime(session), total);
        EXPECT_EQ(repo->getUserEntries(current->ID).Total, entries);
    }
    EXPECT_EQ(backend->count(engine_testing::kEntries), 4u);
}

TEST_F(BonusEngineTest, TickAcrossMidnightStartsANewSessionAndEvaluatesStreaks) {
    signIn("1234", "p2");
    fakeClock.setLocal(2026, 12, 14, 23, 50, 30);
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    const std::uint32_t first = lastSessionId();
    ageSessions();
    // Active yesterday (on the store's clock) after the engine's own evaluation at construction.
    exec("INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES ('" +
         store_testing::localText(store_testing::localMidnight(-1, 7200)) + "', 5400, " +
         std::to_string(current->ID) + ")");
    const std::size_t before = telemetry->postbacks.size();

    fakeClock.setLocal(2026, 12, 15, 0, 0, 30);
    tick(*engine, 600);

    EXPECT_EQ(activeTime(first), 600);
    const std::uint32_t second = lastSessionId();
    ASSERT_NE(second, first);
    EXPECT_EQ(activeTime(second), 0);
    ASSERT_EQ(telemetry->postbacks.size(), before + 1);
    EXPECT_EQ(telemetry->postbacks.back().reason, "One day streak");
    EXPECT_DOUBLE_EQ(current->Points, 50.0 + 10.0);
    double newSessionPoints = -1.0;
    *raw << "SELECT Points FROM Session WHERE ID = ?", Poco::Data::Keywords::bind(second),
        Poco::Data::Keywords::into(newSessionPoints), Poco::Data::Keywords::now;
    EXPECT_DOUBLE_EQ(newSessionPoints, 10.0);

    // The next tick on the same day stays in the new session.
    fakeClock.setLocal(2026, 12, 15, 0, 10, 30);
    tick(*engine, 600);
    EXPECT_EQ(lastSessionId(), second);
    EXPECT_EQ(activeTime(second), 600);
}

// The new day's session refused by the store: the next tick starts it, so the day is not credited
// to yesterday's session for good.
TEST_F(BonusEngineTest, ARefusedNewDaySessionIsStartedWithTheNextTick) {
    signIn("1234", "p1");
    fakeClock.setLocal(2026, 12, 14, 23, 55, 0);
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    const std::uint32_t first = lastSessionId();
    ageSessions();
    fakeClock.setLocal(2026, 12, 15, 0, 5, 0);
    store_testing::refuseWrites(*raw, "Session", "INSERT");
    tick(*engine, 600);
    EXPECT_EQ(lastSessionId(), first);
    store_testing::allowWrites(*raw, "Session", "INSERT");
    fakeClock.setLocal(2026, 12, 15, 0, 15, 0);
    tick(*engine, 600);
    const std::uint32_t second = lastSessionId();
    EXPECT_NE(second, first);
    EXPECT_EQ(activeTime(first), 1200);
    tick(*engine, 600);
    EXPECT_EQ(activeTime(second), 600);
}

// The store refused the session, or the user's entries row, at the start: the next tick tries
// again and is credited, instead of the run earning nothing until a new day.
TEST_F(BonusEngineTest, ARefusalAtTheStartIsTriedAgainWithTheNextTick) {
    struct Case {
        const char* table;
        bool started;
    };
    for (const Case& c : {Case{"Session", false}, Case{"Entries", true}}) {
        SCOPED_TRACE(c.table);
        exec("DELETE FROM Entries");
        exec("DELETE FROM Session");
        exec("DELETE FROM Users");
        signIn("1234", "p1");
        auto engine = makeEngine();
        store_testing::refuseWrites(*raw, c.table, "INSERT");
        EXPECT_EQ(start(*engine), c.started);
        store_testing::allowWrites(*raw, c.table, "INSERT");
        fakeClock.advance(600);
        tick(*engine, 600);
        ASSERT_EQ(store_testing::countRows(*raw, "Session"), 1);
        EXPECT_EQ(activeTime(lastSessionId()), 600);
        EXPECT_EQ(repo->getUserEntries(current->ID).Total, 100u);
        tick(*engine, 600);
        EXPECT_EQ(activeTime(lastSessionId()), 1200);
        EXPECT_EQ(repo->getUserEntries(current->ID).Total, 200u);
        EXPECT_EQ(backend->count(engine_testing::kEntries), 2u);
        engine.reset();
        backend->requests.clear();
        ageSessions();
    }
}

// The session's insert is refused for three ticks; later every write of the session for ten, as
// a full disk does (SQLite ends the whole transaction). Each tick is held, those before the
// session with the session they create, and once the store takes them again all their time and
// entries are credited, none twice and none dropped; the refusal is logged as what it was.
TEST_F(BonusEngineTest, TicksTheStoreRefusesAreAllCreditedOnceItTakesThemAgain) {
    signIn("1234", "p1");
    auto engine = makeEngine();
    store_testing::refuseWrites(*raw, "Session", "INSERT");
    EXPECT_FALSE(start(*engine));
    for (int i = 0; i < 3; ++i) tick(*engine, 600);
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 0);
    store_testing::allowWrites(*raw, "Session", "INSERT");
    tick(*engine, 600);
    EXPECT_EQ(activeTime(lastSessionId()), 4 * 600);
    EXPECT_EQ(repo->getUserEntries(current->ID).Total, 400u);

    exec(
        "CREATE TRIGGER full_disk BEFORE UPDATE ON Session BEGIN SELECT RAISE(ROLLBACK, 'database or disk is "
        "full'); END");
    for (int i = 0; i < 10; ++i) tick(*engine, 600);
    EXPECT_EQ(activeTime(lastSessionId()), 4 * 600);
    exec("DROP TRIGGER full_disk");
    tick(*engine, 600);
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 1);
    EXPECT_EQ(activeTime(lastSessionId()), 15 * 600);
    EXPECT_EQ(repo->getUserEntries(current->ID).Total, 1500u);
    std::uint64_t posted = 0;
    for (const auto& request : backend->requests)
        if (request.url.rfind(engine_testing::kEntries, 0) == 0)
            posted += json::parse(request.body)["points"].get<std::uint64_t>();
    EXPECT_EQ(posted, 1500u);
    EXPECT_FALSE(logs.contains(Severity::error, "Dropped"));
    EXPECT_FALSE(logs.contains(Severity::error, "Failed to roll back"));
    EXPECT_TRUE(logs.contains(Severity::error, "active time: Constraint violation"));
}

// The onboarding bonus and the session it counts against are stored together: a refused award
// leaves no session behind that would make the next one not the first.
TEST_F(BonusEngineTest, TheOnboardingBonusIsStoredWithItsSession) {
    signIn("1234", "p2");
    auto engine = makeEngine();
    store_testing::refuseWrites(*raw, "Users", "UPDATE");
    EXPECT_FALSE(start(*engine));
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 0);
    EXPECT_DOUBLE_EQ(current->Points, 0.0);
    store_testing::allowWrites(*raw, "Users", "UPDATE");
    tick(*engine, 600);
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 1);
    EXPECT_EQ(postbacks("Onboarding bonus"), 1u);
    EXPECT_DOUBLE_EQ(current->Points, 50.0);
    EXPECT_DOUBLE_EQ(storedUserPoints(current->ID), 50.0);
}

// Ticks the store refused are tried once more when the session ends (another user signs in, the
// program quits): their time and entries go to the user whose ticks they were.
TEST_F(BonusEngineTest, RefusedTicksAreTriedOnceMoreWhenTheSessionEnds) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "another user");
        exec("DELETE FROM Entries");
        exec("DELETE FROM Session");
        exec("DELETE FROM Users");
        signIn("1234", "p1");
        const auto first = current;
        auto engine = makeEngine();
        ASSERT_TRUE(start(*engine));
        const std::uint32_t session = lastSessionId();
        store_testing::refuseWrites(*raw, "Session", "UPDATE");
        tick(*engine, 600);
        tick(*engine, 600);
        EXPECT_EQ(activeTime(session), 0);
        store_testing::allowWrites(*raw, "Session", "UPDATE");
        if (quit) {
            engine.reset();
        } else {
            signIn("5678", "p2");
            engine->stopSession();
        }
        settle();
        EXPECT_EQ(activeTime(session), 1200);
        EXPECT_EQ(repo->getUserEntries(first->ID).Total, 200u);
        if (!quit) {
            EXPECT_EQ(repo->getUserEntries(current->ID).Total, 0u);
        }
        EXPECT_FALSE(logs.contains(Severity::error, "ticks the store refused: the session ended"));
        engine.reset();
        ageSessions();
    }
}

// The entries the backend received, of one user when named.
std::uint64_t postedEntries(engine_testing::ScriptedBackend& backend, const std::string& userName = {}) {
    std::uint64_t posted = 0;
    for (const auto& request : backend.requests) {
        if (request.url.rfind(engine_testing::kEntries, 0) != 0) continue;
        const json body = json::parse(request.body);
        // The backend's user id: the name, the partner and a domain.
        const std::string prefix = userName.empty() ? userName : userName + "_";
        if (body.value("email", std::string()).rfind(prefix, 0) == 0)
            posted += body["points"].get<std::uint64_t>();
    }
    return posted;
}

// Another program holds the store locked over ticks (its write lock, or its exclusive lock): each
// tick waits for it no longer than the store's bound and is held, as a refused tick is; once the
// lock goes the next tick stores them all, nothing lost and nothing twice.
TEST_F(BonusEngineTest, TicksThatMeetAnotherProgramsLockAreHeldAndStoredLater) {
    for (const auto kind : {store_testing::LockKind::write, store_testing::LockKind::exclusive}) {
        SCOPED_TRACE(store_testing::lockName(kind));
        exec("DELETE FROM Entries");
        exec("DELETE FROM Session");
        exec("DELETE FROM Users");
        signIn("1234", "p1");
        auto engine = makeEngine();
        ASSERT_TRUE(start(*engine));
        const std::uint32_t session = lastSessionId();
        const std::uint64_t postedBefore = postedEntries(*backend);
        {
            store_testing::StoreLock lock(path, kind);
            for (int i = 0; i < 3; ++i) {
                const auto began = std::chrono::steady_clock::now();
                engine->onActiveTime(600);
                // The bound, not SQLite's minute; a loaded machine adds to it.
                EXPECT_LT(std::chrono::steady_clock::now() - began, store_testing::kLockWait + std::chrono::seconds(3));
            }
        }
        EXPECT_EQ(activeTime(session), 0);
        settle();
        tick(*engine, 600);
        EXPECT_EQ(activeTime(session), 4 * 600);
        EXPECT_EQ(repo->getUserEntries(current->ID).Total, 400u);
        EXPECT_EQ(postedEntries(*backend) - postedBefore, 400u);
        EXPECT_FALSE(logs.contains(Severity::error, "Dropped"));
        EXPECT_TRUE(logs.contains(Severity::error, "active time: DB locked"));
        engine.reset();
        ageSessions();
    }
}

// The store refuses the session's row at the start and for three ticks, then takes writes again,
// and the session ends before the next tick (a sign-out, Quit): the held ticks create their
// session as a tick would, with the onboarding bonus of the first, and are stored, nothing twice;
// a user who signed out stays signed out.
TEST_F(BonusEngineTest, TicksHeldWithoutASessionAreStoredWhenTheSessionEnds) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "sign-out");
        for (const char* table : {"Outbox", "HeldEntries", "Entries", "Session", "Users"})
            exec(std::string("DELETE FROM ") + table);
        backend->requests.clear();
        telemetry->postbacks.clear();
        logs.clear();
        signIn("1234", "p1");
        auto engine = makeEngine();
        // The user took part in the sweepstake in an earlier run.
        ASSERT_NE(repo->createEntries(current->ID, "s1"), 0u);
        store_testing::refuseWrites(*raw, "Session", "INSERT");
        EXPECT_FALSE(start(*engine));
        for (int i = 0; i < 3; ++i) tick(*engine, 600);
        EXPECT_EQ(store_testing::countRows(*raw, "Session"), 0);
        store_testing::allowWrites(*raw, "Session", "INSERT");
        if (quit) {
            engine.reset();
        } else {
            // As the users manager signs the user out.
            current->Status = 0;
            ASSERT_TRUE(repo->updateUser(*current));
            engine->stopSession();
        }
        settle();
        EXPECT_EQ(store_testing::countRows(*raw, "Session"), 1);
        EXPECT_EQ(number("SELECT ActiveTime FROM Session"), 1800);
        EXPECT_EQ(repo->getUserEntries(current->ID).Total, 300u);
        EXPECT_EQ(postedEntries(*backend), 300u);
        EXPECT_EQ(postbacks("Onboarding bonus"), 1u);
        EXPECT_DOUBLE_EQ(storedUserPoints(current->ID), 5.0);
        EXPECT_EQ(number("SELECT Status FROM Users"), quit ? 1 : 0);
        if (!quit) {
            EXPECT_DOUBLE_EQ(current->Points, 5.0);
            // Nothing more once the session has ended, nor for a tick after the sign-out.
            tick(*engine, 600);
            engine->stopSession();
            engine.reset();
            settle();
            EXPECT_EQ(store_testing::countRows(*raw, "Session"), 1);
            EXPECT_EQ(postedEntries(*backend), 300u);
        }
        EXPECT_FALSE(logs.contains(Severity::error, "Dropped"));
        ageSessions();
    }
}

// The first user's ticks are held without a session; another user signs in and earns in a session
// of their own, then signs out. Each user's held time goes into a session of their own, not into
// the one open at the sign-out, and their entries to their own rows (the second user's at their
// next join, since the row open then is the first user's).
TEST_F(BonusEngineTest, HeldTicksGoToTheirOwnUserWhileAnotherUsersSessionIsOpen) {
    signIn("1234", "p1");
    const auto first = current;
    auto engine = makeEngine();
    ASSERT_NE(repo->createEntries(first->ID, "s1"), 0u);
    store_testing::refuseWrites(*raw, "Session", "INSERT");
    EXPECT_FALSE(start(*engine));
    for (int i = 0; i < 3; ++i) tick(*engine, 600);
    store_testing::allowWrites(*raw, "Session", "INSERT");
    signIn("5678", "p1");
    tick(*engine, 600);
    ASSERT_EQ(store_testing::countRows(*raw, "Session"), 1);
    // As the users manager signs the user out.
    current->Status = 0;
    ASSERT_TRUE(repo->updateUser(*current));
    engine->stopSession();
    settle();
    const auto userTime = [this](std::uint32_t user) {
        return number("SELECT coalesce(sum(ActiveTime), 0) FROM Session WHERE UserId = " +
                      std::to_string(user));
    };
    EXPECT_EQ(userTime(first->ID), 1800);
    EXPECT_EQ(userTime(current->ID), 600);
    EXPECT_EQ(repo->getUserEntries(first->ID).Total, 300u);
    EXPECT_EQ(repo->getUserEntries(current->ID).Total, 0u);
    EXPECT_FALSE(logs.contains(Severity::error, "Dropped"));
    ageSessions();
    current->Status = 1;
    ASSERT_TRUE(repo->updateUser(*current));
    ASSERT_TRUE(start(*engine));
    EXPECT_EQ(repo->getUserEntries(first->ID).Total, 300u);
    EXPECT_EQ(repo->getUserEntries(current->ID).Total, 100u);
    EXPECT_EQ(postedEntries(*backend, "1234"), 300u);
    EXPECT_EQ(postedEntries(*backend, "5678"), 100u);
}

// The store refuses the session's row, or every write of the open session, until the session
// ends: the line tells the ticks, the time and the entries dropped, those added up beyond the
// bound of held ticks included.
TEST_F(BonusEngineTest, TheDropLineTellsTheTicksTimeAndEntriesDropped) {
    struct Case {
        const char* name;
        const char* operation;  // refused on Session
        std::vector<std::int64_t> ticks;
        const char* line;
    };
    std::vector<std::int64_t> twelve(12, 600);
    std::vector<std::int64_t> tenth(9, 600);
    tenth.push_back(300);
    for (const Case& c :
         {Case{"the session's row refused", "INSERT", twelve,
               "Dropped 12 ticks the store refused: the session ended (7200 s of active time, 1200 entries)"},
          Case{"the session's time refused", "UPDATE", tenth,
               "Dropped 10 ticks the store refused: the session ended (5700 s of active time, 900 "
               "entries)"}}) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"Outbox", "HeldEntries", "Entries", "Session", "Users"})
            exec(std::string("DELETE FROM ") + table);
        logs.clear();
        signIn("1234", "p1");
        auto engine = makeEngine();
        // The time of a session: refused once it has started.
        if (std::string(c.operation) == "UPDATE") {
            ASSERT_TRUE(start(*engine));
        }
        store_testing::refuseWrites(*raw, "Session", c.operation);
        for (const std::int64_t seconds : c.ticks) tick(*engine, seconds);
        engine.reset();
        store_testing::allowWrites(*raw, "Session", c.operation);
        EXPECT_TRUE(logs.contains(Severity::error, c.line));
        EXPECT_EQ(repo->getUserEntries(current->ID).Total, 0u);
    }
}

TEST_F(BonusEngineTest, DayChangeComparesTheWholeLocalDate) {
    struct Case {
        int from[6];
        int to[6];
        bool newSession;
    };
    const Case cases[] = {
        {{2026, 1, 5, 12, 0, 0}, {2026, 2, 5, 12, 0, 0}, true},      // same day of another month
        {{2026, 3, 5, 12, 0, 0}, {2027, 3, 5, 12, 0, 0}, true},      // same date of another year
        {{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 1}, true},   // new year
        {{2026, 1, 31, 23, 55, 0}, {2026, 2, 1, 0, 5, 0}, true},     // end of month
        {{2026, 6, 10, 0, 0, 0}, {2026, 6, 10, 23, 59, 59}, false},  // same day
    };
    signIn("1234", "p1");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.to[0]) + "-" + std::to_string(c.to[1]) + "-" + std::to_string(c.to[2]));
        fakeClock.setLocal(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], c.from[5]);
        auto engine = makeEngine();
        ASSERT_TRUE(start(*engine));
        ageSessions();
        const std::int64_t sessions = store_testing::countRows(*raw, "Session");
        fakeClock.setLocal(c.to[0], c.to[1], c.to[2], c.to[3], c.to[4], c.to[5]);
        tick(*engine, 60);
        EXPECT_EQ(store_testing::countRows(*raw, "Session"), sessions + (c.newSession ? 1 : 0));
        ageSessions();
    }
}

TEST_F(BonusEngineTest, WonPrizeIsAwardedOnceAndPendingUntilCollected) {
    signIn("1234", "p2");
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    const std::int64_t now = fakeClock.unixNow();
    setPromotions({promotion("s2", "250", now + 3600, now + 7200)});
    fakeClock.advance(3600);
    backend->replies[engine_testing::kWinners] = ok(json::array({{{"user", "1234"}}}));

    engine->stopSession();
    ageSessions();
    ASSERT_TRUE(start(*engine));

    ASSERT_EQ(postbacks("Sweepstakes winner"), 1u);
    const auto& award = telemetry->postbacks.back();
    EXPECT_DOUBLE_EQ(award.points, 10000.0);  // "1000" at rate 10.0
    EXPECT_EQ(award.extra, (json{{"sweepstakeId", "s1"}}));
    EXPECT_EQ(engine->takePendingSweepstakeReward(), std::optional<std::int32_t>(10000));
    EXPECT_EQ(engine->takePendingSweepstakeReward(), std::nullopt);

    engine->stopSession();
    ageSessions();
    ASSERT_TRUE(start(*engine));
    EXPECT_EQ(postbacks("Sweepstakes winner"), 1u);
    EXPECT_EQ(engine->takePendingSweepstakeReward(), std::nullopt);
    EXPECT_DOUBLE_EQ(storedUserPoints(current->ID), 50.0 + 10000.0);
}

TEST_F(BonusEngineTest, PrizeOfNothingIsNoWin) {
    for (const char* title : {"0", "a car", "-5", "99999999999"}) {
        SCOPED_TRACE(title);
        exec("DELETE FROM Entries");
        exec("DELETE FROM Session");
        exec("DELETE FROM Users");
        telemetry->postbacks.clear();
        fakeClock = engine_testing::FakeClock();
        const std::int64_t now = fakeClock.unixNow();
        setPromotions({promotion("s1", title, now - 3600, now + 3600)});
        signIn("1234", "p2");
        auto engine = makeEngine();
        ASSERT_TRUE(start(*engine));
        setPromotions({promotion("s2", "250", now + 3600, now + 7200)});
        fakeClock.advance(3600);
        backend->replies[engine_testing::kWinners] = ok(json::array({1}));

        engine->stopSession();
        ageSessions();
        ASSERT_TRUE(start(*engine));

        EXPECT_EQ(postbacks("Sweepstakes winner"), 0u);
        EXPECT_EQ(engine->takePendingSweepstakeReward(), std::nullopt);
        EXPECT_DOUBLE_EQ(storedUserPoints(current->ID), 50.0);
        backend->replies[engine_testing::kWinners] = ok(json::array());
    }
}

TEST_F(BonusEngineTest, SummaryShowsThePrizeInTheUsersPoints) {
    struct Case {
        const char* stored;
        const char* shown;
        const char* logged;
    };
    signIn("1234", "p2");
    setPromotions({promotion("s1", "250", fakeClock.unixNow() - 60, fakeClock.unixNow() + 3600)});
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    for (const Case& c :
         {Case{"250", "2500", nullptr}, Case{"12 points", "120", nullptr},
          Case{"a car", "a car", "Failed to get reward: invalid stoi argument"},
          Case{"99999999999", "99999999999", "Failed to get reward: stoi argument out of range"},
          Case{"-5", "-5", "Failed to get reward: prize out of range"},
          Case{"300000000", "300000000", "Failed to get reward: prize out of range"}}) {
        SCOPED_TRACE(c.stored);
        exec(std::string("UPDATE Sweepstakes SET Reward = '") + c.stored + "' WHERE ID = 's1'");
        const app::data::Sweepstake summary = engine->getSweepstakesSummary();
        EXPECT_EQ(summary.id, "s1");
        EXPECT_EQ(summary.title, c.shown);
        if (c.logged) {
            EXPECT_TRUE(logs.contains(Severity::error, c.logged));
        }
    }
    current = std::make_shared<app::data::UserData>();
    EXPECT_EQ(engine->getSweepstakesSummary().title, "300000000");
}

TEST_F(BonusEngineTest, OfferPointsNeedASignedInUserAndASession) {
    signIn("1234", "p1");
    auto engine = makeEngine();
    // No session yet: one is started for the award.
    EXPECT_TRUE(engine->awardOfferPoints("o1", 7.0));
    settle();
    ASSERT_EQ(postbacks("Claim the offer"), 1u);
    EXPECT_EQ(telemetry->postbacks.back().extra, (json{{"offerId", "o1"}}));
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), 1);
    // No signed-in user: nothing.
    const auto first = current;
    current = std::make_shared<app::data::UserData>();
    engine->stopSession();
    EXPECT_FALSE(engine->awardOfferPoints("o2", 7.0));
    settle();
    EXPECT_EQ(postbacks("Claim the offer"), 1u);
    current = first;
    EXPECT_DOUBLE_EQ(engine->getPointRate(), 1.0);
    signIn("5678", "p2");
    EXPECT_DOUBLE_EQ(engine->getPointRate(), 10.0);
}

TEST_F(BonusEngineTest, PowerUpsOfTheSignedInUser) {
    signIn("1234", "p2");
    auto engine = makeEngine();
    ASSERT_TRUE(start(*engine));
    const app::data::PowerUpsInfo info = engine->getPowerUpsInfo();
    ASSERT_EQ(info.size(), 3u);
    EXPECT_DOUBLE_EQ(info.at(PowerUpRecord::Id::ThreeDays).Reward, 15.0);
    EXPECT_EQ(engine->getEntriesRate().updateSec, 600);
}

TEST_F(BonusEngineTest, TickSendsTheDailyReportOnceADay) {
    signIn("1234", "p1");
    auto settings = std::make_shared<app::Settings>(utils::pathToWide(sandbox / "config.dat"));
    settings->setLastDailyReport(fakeClock.unixNow() - 86400);
    auto reporter = std::make_shared<app::DailyReporter>(
        settings, std::make_shared<engine_testing::FakeNode>(), store, telemetry, fakeClock.clock());
    auto engine = makeEngine(reporter);
    ASSERT_TRUE(start(*engine));
    // The store stamps the session with the system's time; the report looks back from the clock's.
    exec("UPDATE Session SET StartedAt = '" + store_testing::localText(fakeClock.unixNow()) + "'");
    tick(*engine, 600);
    EXPECT_TRUE(telemetry->dailyPings.empty());
    fakeClock.advance(1);
    tick(*engine, 600);
    ASSERT_EQ(telemetry->dailyPings.size(), 1u);
    EXPECT_EQ(telemetry->dailyPings[0]["activeUserName"], "1234");
    EXPECT_EQ(telemetry->dailyPings[0]["isLoggedIn"], true);
    EXPECT_EQ(telemetry->dailyPings[0]["sessions"].size(), 1u);
}

TEST_F(BonusEngineTest, ReadsTheUsersManagersCurrentUser) {
    struct ResetUsers {
        ~ResetUsers() { app::UsersManager::instance().resetForTesting(); }
    } resetUsers;
    const app::data::UserData user = makeUser("1234", "p1");
    repo->createSession(user.ID);
    ageSessions();
    app::UsersManager::instance().setRepository(store);

    app::BonusEngine engine(store, makeSweepstakes(), points, nullptr);
    EXPECT_TRUE(engine.startSession());
    settle();
    EXPECT_EQ(repo->getLastUserSession(user.ID).ID, 2);
    EXPECT_DOUBLE_EQ(engine.getPointRate(), 1.0);
}

}  // namespace
