#include "app/core/SweepstakesEngine.h"

#include "tests/app/core/EngineFixture.h"
#include "tests/app/core/StoreRefusals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace {

using engine_testing::EngineTest;
using engine_testing::ok;
using engine_testing::promotion;
using nlohmann::json;
using platform::log::Severity;

// The points of the entries posts the backend received, by the sweepstake they name.
std::map<std::string, std::uint64_t> postedBySweepstake(engine_testing::ScriptedBackend& backend) {
    std::map<std::string, std::uint64_t> posted;
    for (const auto& request : backend.requests) {
        if (request.url.rfind(engine_testing::kEntries, 0) != 0) continue;
        const auto at = request.url.find("promotion_id=");
        const std::string id = request.url.substr(at + 13, request.url.find('&', at) - at - 13);
        posted[id] += json::parse(request.body)["points"].get<std::uint64_t>();
    }
    return posted;
}

class SweepstakesEngineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        user = makeUser();
    }

    std::unique_ptr<app::SweepstakesEngine> makeSettled() {
        auto engine = makeSweepstakes();
        settle();
        return engine;
    }

    // init and the backend's answers to it; true when entries go to the user's row.
    bool initialize(app::SweepstakesEngine& engine, const app::data::UserData& who) {
        engine.init(who);
        settle();
        return engine.isInitialized();
    }

    // A tick as the bonus engine makes it: the session's time, then its entries.
    bool tick(app::SweepstakesEngine& engine, std::int64_t seconds, std::uint32_t session) {
        if (session != 0) repo->addSessionActiveTime(session, std::chrono::seconds(seconds));
        return engine.calculateEntries(seconds, user, session);
    }
    bool entries(app::SweepstakesEngine& engine, std::int64_t seconds, std::uint32_t session) {
        const bool stored = tick(engine, seconds, session);
        settle();
        return stored;
    }

    // The winner check and its answer: the won sweepstake, stored as won, or the empty record.
    app::data::Sweepstake checkWinner(app::SweepstakesEngine& engine, const app::data::UserData& who) {
        app::data::Sweepstake result;
        engine.checkWinner(who, [&](const std::string& id) {
            store->atomically([&] {
                const auto won = engine.storeWin(who, id);
                if (won) result = *won;
                return won.has_value();
            });
        });
        settle();
        return result;
    }

    // The user took part in s1, which has ended; s2 runs now and the user joined it.
    void takePartInTwoSweepstakes(app::SweepstakesEngine& engine) {
        ASSERT_TRUE(initialize(engine, user));
        const std::int64_t now = fakeClock.unixNow();
        setPromotions({promotion("s2", "250", now + 3600, now + 7200)});
        fakeClock.advance(3600);
        ASSERT_TRUE(initialize(engine, user));
        ASSERT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("s2"), std::string("s1")));
    }

    app::data::UserData user;
};

TEST_F(SweepstakesEngineTest, EntriesForFullPeriodsOnlyAreStoredAndPosted) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t entries;
    };
    for (const Case& c : {Case{600, 100}, Case{1199, 100}, Case{1200, 200}, Case{599, 0}, Case{0, 0},
                          Case{-600, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.seconds);
        auto engine = makeSettled();
        ASSERT_TRUE(initialize(*engine, user));
        const std::uint32_t before = repo->getUserEntries(user.ID).Total;
        const std::size_t posts = backend->count(engine_testing::kEntries);
        const std::uint32_t session = repo->createSession(user.ID);
        ageSessions();

        EXPECT_EQ(entries(*engine, c.seconds, session), c.entries != 0);
        EXPECT_EQ(repo->getUserEntries(user.ID).Total - before, c.entries);
        if (c.entries == 0) {
            EXPECT_EQ(backend->count(engine_testing::kEntries), posts);
            continue;
        }
        ASSERT_EQ(backend->count(engine_testing::kEntries), posts + 1);
        const auto& post = backend->requests.back();
        EXPECT_EQ(post.url,
                  "/sweepstakes/add-entries?product_id=product&anon_id=anon&promotion_id=s1&app_version=1.0");
        EXPECT_EQ(
            json::parse(post.body),
            (json{{"description", "Active time"}, {"email", "1234_p1@example.test"}, {"points", c.entries}}));
        outbox->flush();
        EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);  // delivered
    }
}

TEST_F(SweepstakesEngineTest, EntriesAreRefusedUntilInitAndAfterReset) {
    auto engine = makeSettled();
    EXPECT_FALSE(entries(*engine, 600, 0));
    ASSERT_TRUE(initialize(*engine, user));
    EXPECT_FALSE(engine->calculateEntries(600, app::data::UserData{}, 0));
    engine->reset();
    EXPECT_FALSE(entries(*engine, 600, 0));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 0u);
    EXPECT_EQ(backend->count(engine_testing::kEntries), 0u);
}

TEST_F(SweepstakesEngineTest, FailedEntriesPostKeepsLocalEntriesAndBecomesExternalEvent) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    const std::uint32_t session = repo->createSession(user.ID);
    backend->replies[engine_testing::kEntries] = {500, "backend down", {}};

    EXPECT_TRUE(entries(*engine, 600, session));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 100u);
    ASSERT_EQ(telemetry->externals.size(), 1u);
    const auto& external = telemetry->externals[0];
    EXPECT_EQ(external.status, 500);
    EXPECT_EQ(external.responseBody, "backend down");
    EXPECT_EQ(external.url,
              "http://127.0.0.1:9/sweepstakes/"
              "add-entries?product_id=product&anon_id=anon&promotion_id=s1&app_version=1.0");
    EXPECT_EQ(external.message, "Request error");

    // The entries the backend did not take are sent again once their wait has passed, before the
    // next tick's.
    backend->replies[engine_testing::kEntries] = ok(json::object());
    passTime(std::chrono::seconds(600));
    EXPECT_TRUE(entries(*engine, 600, session));
    EXPECT_EQ(backend->count(engine_testing::kEntries), 3u);
    EXPECT_EQ(json::parse(backend->requests.back().body)["points"], 100);
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 200u);
    outbox->flush();
    EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);
}

TEST_F(SweepstakesEngineTest, SecondInitInSameSweepstakeDoesNotJoinAgainButMakesNewRow) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    // Joined before: the row comes at once.
    ASSERT_TRUE(engine->init(user));
    EXPECT_EQ(backend->count(engine_testing::kJoin), 1u);
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), 2);
    EXPECT_EQ(json::parse(backend->requests[1].body), (json{{"email", "1234_p1@example.test"}}));
}

TEST_F(SweepstakesEngineTest, RefusedJoinFailsInitAndIsReported) {
    auto engine = makeSettled();
    backend->replies[engine_testing::kJoin] = {403, "no", {}};
    EXPECT_FALSE(initialize(*engine, user));
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), 0);
    ASSERT_EQ(telemetry->externals.size(), 1u);
    EXPECT_EQ(telemetry->externals[0].status, 403);
    EXPECT_FALSE(entries(*engine, 600, 0));
}

TEST_F(SweepstakesEngineTest, SyncAsksTheBackendOnlyAfterTheEnd) {
    auto engine = makeSettled();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), 1u);
    engine->syncSweepstake();
    settle();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), 1u);
    EXPECT_TRUE(logs.contains(Severity::debug, "Skip sweepstakes sync"));

    fakeClock.advance(3600);  // now equals the end
    engine->syncSweepstake();
    engine->syncSweepstake();  // one question on its way at a time
    settle();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), 2u);
    EXPECT_EQ(engine->getSweepstake(app::data::UserData{}).id, "s1");  // the same one again

    // The same ended sweepstake again: the next question waits for the interval.
    const std::int64_t now = fakeClock.unixNow();
    setPromotions({promotion("s2", "250", now, now + 600), promotion("s3", "1", now, now + 600)});
    engine->syncSweepstake();
    settle();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), 2u);
    fakeClock.advance(app::kEndedSyncIntervalSeconds);
    engine->syncSweepstake();
    settle();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), 3u);
    EXPECT_EQ(engine->getSweepstake(app::data::UserData{}).id, "s2");
}

TEST_F(SweepstakesEngineTest, EmptyOrFailedPromotionsKeepTheCurrentSweepstake) {
    auto engine = makeSettled();
    fakeClock.advance(7200);
    setPromotions({});
    engine->syncSweepstake();
    settle();
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to sync sweepstakes: "));
    backend->replies[engine_testing::kPromotions] = {503, "later", {}};
    fakeClock.advance(app::kEndedSyncIntervalSeconds);
    engine->syncSweepstake();
    settle();
    ASSERT_EQ(telemetry->externals.size(), 1u);
    EXPECT_EQ(telemetry->externals[0].status, 503);
    EXPECT_EQ(engine->getSweepstake(app::data::UserData{}).id, "s1");
}

TEST_F(SweepstakesEngineTest, BackendDownAtStartLeavesNoSweepstakeUntilALaterInit) {
    backend->replies[engine_testing::kPromotions] = {7, "Couldn't connect to server", {}};
    auto engine = makeSettled();
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to get active sweepstake"));
    EXPECT_FALSE(initialize(*engine, user));
    EXPECT_TRUE(logs.contains(Severity::error, "Cannot init sweepstake: invalid sweepstake ID"));
    EXPECT_EQ(telemetry->externals.size(), 2u);

    setPromotions({promotion("s1", "1000", fakeClock.unixNow() - 1, fakeClock.unixNow() + 60)});
    EXPECT_TRUE(initialize(*engine, user));
}

// Ticks while the backend has not answered the join yet: their entries are kept and stored (and
// posted) once it has.
TEST_F(SweepstakesEngineTest, EntriesEarnedWhileJoiningAreStoredOnceJoined) {
    auto engine = makeSettled();
    const std::uint32_t session = repo->createSession(user.ID);
    EXPECT_FALSE(engine->init(user));  // the join is on its way
    EXPECT_FALSE(tick(*engine, 600, session));
    EXPECT_FALSE(tick(*engine, 1200, session));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 0u);
    settle();
    EXPECT_TRUE(engine->isInitialized());
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 300u);
    // Folded into one post.
    EXPECT_EQ(backend->count(engine_testing::kEntries), 1u);
    EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 300}}));
}

// A backend that does not answer at start: the sweepstake the user took part in last is still the
// current one while it runs, so the user earns entries without waiting for the backend.
TEST_F(SweepstakesEngineTest, TheStoredSweepstakeServesWhileTheBackendIsDown) {
    {
        auto first = makeSettled();
        ASSERT_TRUE(initialize(*first, user));
    }
    backend->replies[engine_testing::kPromotions] = {7, "Couldn't connect to server", {}};
    backend->replies[engine_testing::kJoin] = {7, "Couldn't connect to server", {}};
    auto engine = makeSweepstakes();
    EXPECT_TRUE(engine->init(user));
    const std::uint32_t session = repo->createSession(user.ID);
    EXPECT_TRUE(tick(*engine, 600, session));
    settle();
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 100u);
    EXPECT_EQ(backend->count(engine_testing::kJoin), 1u);  // the first engine's only
    EXPECT_EQ(engine->getSweepstake(user).id, "s1");
    // Once it has ended the backend is asked again.
    const std::size_t asked = backend->count(engine_testing::kPromotions);
    fakeClock.advance(3600);
    initialize(*engine, user);
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);
}

// The join times out (a slow backend) and keeps failing for a while: each later tick asks again, at
// most once an entries period, and once joined every tick's entries are stored and posted, also
// those beyond the ticks kept apart.
TEST_F(SweepstakesEngineTest, AFailedJoinIsAskedAgainAtLaterTicksAndTheEntriesMeanwhileArrive) {
    setPromotions({promotion("s1", "1000", fakeClock.unixNow() - 3600, fakeClock.unixNow() + 86400)});
    auto engine = makeSettled();
    backend->replies[engine_testing::kJoin] = {28, "Operation timed out", {}};
    EXPECT_FALSE(initialize(*engine, user));
    const std::uint32_t session = repo->createSession(user.ID);
    const int ticks = static_cast<int>(app::kMaxHeldTicks) + 3;
    for (int tick = 1; tick < ticks; ++tick) {
        // Ticks in quick succession do not ask again.
        EXPECT_FALSE(entries(*engine, 600, session));
        EXPECT_EQ(backend->count(engine_testing::kJoin), static_cast<std::size_t>(tick));
        fakeClock.advance(600);
    }
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 0u);
    backend->replies[engine_testing::kJoin] = ok(json::object());
    EXPECT_FALSE(entries(*engine, 600, session));  // held, then stored with the answer
    EXPECT_TRUE(engine->isInitialized());
    EXPECT_EQ(backend->count(engine_testing::kJoin), static_cast<std::size_t>(ticks));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 100u * ticks);
    std::uint64_t posted = 0;
    for (const auto& request : backend->requests)
        if (request.url.rfind(engine_testing::kEntries, 0) == 0)
            posted += json::parse(request.body)["points"].get<std::uint64_t>();
    EXPECT_EQ(posted, 100u * ticks);
    EXPECT_TRUE(entries(*engine, 600, session));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 100u * (ticks + 1));
}

// The join fails at the sign-in, five ticks follow, and the program ends: their entries are kept
// in the store with their session, and the next run's join credits them once; a later join of
// the same run or of another finds none left.
TEST_F(SweepstakesEngineTest, EntriesHeldForTheJoinOutliveTheRunAndAreCreditedOnce) {
    backend->replies[engine_testing::kJoin] = {28, "Operation timed out", {}};
    const std::uint32_t session = repo->createSession(user.ID);
    {
        auto engine = makeSettled();
        EXPECT_FALSE(initialize(*engine, user));
        for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(entries(*engine, 600, session));
    }
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 0u);
    EXPECT_EQ(store_testing::countRows(*raw, "HeldEntries"), 5);

    backend->replies[engine_testing::kJoin] = ok(json::object());
    auto engine = makeSettled();
    EXPECT_TRUE(initialize(*engine, user));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 500u);
    // The five rows folded into one post.
    EXPECT_EQ(backend->count(engine_testing::kEntries), 1u);
    EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 500}}));
    EXPECT_EQ(store_testing::countRows(*raw, "HeldEntries"), 0);
    std::uint32_t credited = 0;
    *raw << "SELECT SessionId FROM Entries WHERE DailyEntries > 0", Poco::Data::Keywords::into(credited),
        Poco::Data::Keywords::now;
    EXPECT_EQ(credited, session);

    // Another join: a new row, nothing credited again.
    EXPECT_TRUE(initialize(*engine, user));
    auto later = makeSettled();
    EXPECT_TRUE(initialize(*later, user));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 500u);
    EXPECT_EQ(backend->count(engine_testing::kEntries), 1u);
}

// Held entries of a user who signs out stay that user's: another user's join credits none of
// them, the user's own next join all.
TEST_F(SweepstakesEngineTest, HeldEntriesStayWithTheirUserAcrossASignOut) {
    backend->replies[engine_testing::kJoin] = {28, "Operation timed out", {}};
    auto engine = makeSettled();
    EXPECT_FALSE(initialize(*engine, user));
    const std::uint32_t session = repo->createSession(user.ID);
    EXPECT_FALSE(entries(*engine, 1200, session));
    engine->reset();

    backend->replies[engine_testing::kJoin] = ok(json::object());
    const auto other = makeUser("5678");
    EXPECT_TRUE(initialize(*engine, other));
    EXPECT_EQ(repo->getUserEntries(other.ID).Total, 0u);
    EXPECT_EQ(backend->count(engine_testing::kEntries), 0u);
    engine->reset();

    EXPECT_TRUE(initialize(*engine, user));
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 200u);
    EXPECT_EQ(backend->count(engine_testing::kEntries), 1u);
}

// Entries stored in one sweepstake whose post is taken only once the next sweepstake runs are
// posted for the sweepstake they were stored in. So are entries stored after their row's
// sweepstake has ended while the backend lists another that ended too: they go on into the row,
// whose sweepstake is then not the current one, and are sent again once a third one runs.
TEST_F(SweepstakesEngineTest, AStoredPostNamesItsOwnSweepstakeWhateverRunsAtSending) {
    const std::int64_t now = fakeClock.unixNow();
    setPromotions({promotion("s1", "1000", now - 60, now + 600)});
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    const std::uint32_t session = repo->createSession(user.ID);
    backend->replies[engine_testing::kEntries] = {503, "busy", {}};
    EXPECT_TRUE(entries(*engine, 600, session));

    setPromotions({promotion("s2", "250", now + 600, now + 7200)});
    fakeClock.advance(600);
    backend->replies[engine_testing::kEntries] = ok(json::object());
    ASSERT_TRUE(initialize(*engine, user));
    ASSERT_EQ(engine->getSweepstake(user).id, "s2");
    EXPECT_TRUE(entries(*engine, 1200, session));
    // The first post twice (refused, then taken), and the new one.
    EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 200}, {"s2", 200}}));
    outbox->flush();
    EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);

    setPromotions({promotion("s3", "5", now + 600, now + 7200)});
    fakeClock.advance(6600);
    engine->getSweepstake(user);
    settle();
    ASSERT_EQ(engine->getSweepstake(user).id, "s3");
    settle();  // another ended one: asked once more at once
    backend->replies[engine_testing::kEntries] = {503, "busy", {}};
    EXPECT_TRUE(entries(*engine, 600, session));
    EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 200}, {"s2", 300}}));

    // The refused post is sent again once its wait has passed, s3's or s4's time by then.
    setPromotions({promotion("s4", "5", now + 7200, now + 86400)});
    backend->replies[engine_testing::kEntries] = ok(json::object());
    passTime(std::chrono::seconds(app::kEndedSyncIntervalSeconds));
    engine->getSweepstake(user);
    settle();
    ASSERT_EQ(engine->getSweepstake(user).id, "s4");
    EXPECT_TRUE(entries(*engine, 600, session));
    EXPECT_EQ(postedBySweepstake(*backend),
              (std::map<std::string, std::uint64_t>{{"s1", 200}, {"s2", 400}, {"s4", 100}}));
    outbox->flush();
    EXPECT_EQ(store_testing::countRows(*raw, "Outbox"), 0);
}

// The backend is away at the first start: no sweepstake is known. A later tick asks again; the
// sweepstake found, the user joins it and the time run meanwhile earns its entries.
TEST_F(SweepstakesEngineTest, ASweepstakeUnknownAtStartIsAskedForAgainAndTheTimeMeanwhileEarns) {
    backend->replies[engine_testing::kPromotions] = {7, "Couldn't connect to server", {}};
    auto engine = makeSettled();
    EXPECT_FALSE(initialize(*engine, user));
    const std::uint32_t session = repo->createSession(user.ID);
    const std::size_t asked = backend->count(engine_testing::kPromotions);
    EXPECT_FALSE(entries(*engine, 600, session));
    EXPECT_FALSE(entries(*engine, 600, session));
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked);

    setPromotions({promotion("s1", "1000", fakeClock.unixNow() - 60, fakeClock.unixNow() + 7200)});
    fakeClock.advance(600);
    EXPECT_FALSE(entries(*engine, 600, session));
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);
    EXPECT_TRUE(engine->isInitialized());
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 300u);
    // The two held ticks in one post, and the tick that found the sweepstake.
    EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 300}}));
}

// The page asks for the next drawing up to a second before the end: the question goes out at the
// end, so the next ask (the first after the end) shows the next drawing.
TEST_F(SweepstakesEngineTest, TheNextDrawingIsShownAtTheFirstAskAfterTheEnd) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    const std::int64_t end = engine->getSweepstake(user).end_ts;
    setPromotions({promotion("s2", "250", end, end + 3600)});
    const std::size_t asked = backend->count(engine_testing::kPromotions);

    fakeClock.setUnix(end - 1);
    fakeClock.advanceMilliseconds(300);
    EXPECT_EQ(engine->getSweepstake(user).id, "s1");
    EXPECT_EQ(engine->getSweepstake(user).id, "s1");
    settle();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);

    fakeClock.setUnix(end + 60);
    EXPECT_EQ(engine->getSweepstake(user).id, "s2");
    settle();
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);
    EXPECT_EQ(repo->getUserSweepstakes(user.ID).first, "s2");
}

// The backend names the next drawing 1.5 s after the end: the page's ask in the last second before
// the end goes out at the end and finds the ended one listed again; the page's ask a second after
// that asks again, and the one after it shows the next drawing. A backend that goes on listing an
// ended one is asked after waits of 1, 2, 4 ... s, at most five minutes.
TEST_F(SweepstakesEngineTest, AnEndedSweepstakeListedAgainIsAskedForAfterGrowingWaits) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    const std::int64_t end = engine->getSweepstake(user).end_ts;
    const std::size_t asked = backend->count(engine_testing::kPromotions);
    const auto pageAsksAt = [&](std::int64_t second, std::int64_t ms) {
        fakeClock.setUnix(second);
        fakeClock.advanceMilliseconds(ms);
        const std::string shown = engine->getSweepstake(user).id;
        settle();
        return shown;
    };
    EXPECT_EQ(pageAsksAt(end - 1, 600), "s1");
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);
    EXPECT_EQ(pageAsksAt(end, 600), "s1");
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);
    setPromotions({promotion("s2", "250", end, end + 3600)});
    EXPECT_EQ(pageAsksAt(end + 1, 600), "s1");
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 2);
    EXPECT_EQ(pageAsksAt(end + 2, 600), "s2");

    // s2 ends and is listed on: asked each second, the backend hears of it at these seconds only.
    std::vector<std::int64_t> asks;
    std::size_t count = backend->count(engine_testing::kPromotions);
    for (std::int64_t second = 0; second < 1000; ++second) {
        EXPECT_EQ(pageAsksAt(end + 3600 + second, 0), "s2");
        if (backend->count(engine_testing::kPromotions) > count) asks.push_back(second);
        count = backend->count(engine_testing::kPromotions);
    }
    EXPECT_EQ(asks, (std::vector<std::int64_t>{0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 811}));
    EXPECT_EQ(backend->count(engine_testing::kJoin), 2u);
}

TEST_F(SweepstakesEngineTest, OnlyOneSweepstakeInHistoryAsksNoWinner) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    EXPECT_FALSE(checkWinner(*engine, user).isValid());
    EXPECT_EQ(backend->count(engine_testing::kWinners), 0u);
    EXPECT_FALSE(checkWinner(*engine, app::data::UserData{}).isValid());
}

TEST_F(SweepstakesEngineTest, WinnersReplyForms) {
    struct Case {
        http::Response reply;
        bool won;
        const char* told = nullptr;  // the error record of a reply that does not read
    };
    // An object nested `depth` levels deep in all.
    const auto nested = [](std::size_t depth) {
        return R"({"user": "S3cr3t", "deep": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               "}";
    };
    const std::vector<Case> cases{
        {ok(json::array()), false},
        {ok(json::object()), false},
        {ok(nullptr), false},
        {{200, "", {}},
         false,
         "Failed to read the winners reply: [json.exception.parse_error.101] JSON unreadable at byte 1"},
        {{200, "<html>S3cr3t", {}},
         false,
         "Failed to read the winners reply: [json.exception.parse_error.101] JSON unreadable at byte 1"},
        {{500, "[1]", {}}, false},
        {ok(json::array({1})), true},
        {ok({{"winner", 1}}), true},
        {ok("yes"), true},
        {ok(true), true},
        {ok(5), true},
        {{200, nested(256), {}}, true},
        {{200, nested(257), {}},
         false,
         "Failed to read the winners reply: JSON nested deeper than 256 levels in \"deep\""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].reply.body.substr(0, 40));
        exec("DELETE FROM Entries");
        exec("UPDATE Users SET WonSweepstakeId = ''");
        fakeClock = engine_testing::FakeClock();
        setPromotions({promotion("s1", "1000", fakeClock.unixNow() - 3600, fakeClock.unixNow() + 3600)});
        auto engine = makeSettled();
        takePartInTwoSweepstakes(*engine);
        backend->replies[engine_testing::kWinners] = cases[i].reply;

        logs.clear();
        const app::data::Sweepstake won = checkWinner(*engine, user);
        EXPECT_EQ(won.isValid(), cases[i].won);
        if (cases[i].told) {
            EXPECT_TRUE(logs.contains(Severity::error, cases[i].told));
        }
        EXPECT_FALSE(logs.contains("S3cr3t"));
        if (cases[i].won) {
            EXPECT_EQ(won.id, "s1");
            EXPECT_EQ(won.title, "1000");
        }
        EXPECT_EQ(backend->requests.back().url,
                  "/sweepstakes/"
                  "winners?product_id=product&anon_id=anon&user_id=1234_p1%40example.test&promotion_id=s1"
                  "&app_version=1.0");
    }
}

TEST_F(SweepstakesEngineTest, PrizeIsWonOncePerUserAndSweepstake) {
    const app::data::UserData other = makeUser("5678", "p2");
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, other));
    takePartInTwoSweepstakes(*engine);
    ASSERT_TRUE(initialize(*engine, other));
    backend->replies[engine_testing::kWinners] = ok(json::array({1}));

    EXPECT_EQ(checkWinner(*engine, user).id, "s1");
    EXPECT_FALSE(checkWinner(*engine, user).isValid());
    // Another user's win of the same sweepstake is that user's own prize.
    EXPECT_EQ(checkWinner(*engine, other).id, "s1");
    EXPECT_FALSE(checkWinner(*engine, other).isValid());
    EXPECT_EQ(backend->count(engine_testing::kWinners), 2u);

    // Winning the next sweepstake as well is a new prize.
    const std::int64_t now = fakeClock.unixNow();
    setPromotions({promotion("s3", "5", now + 3600, now + 7200)});
    fakeClock.advance(3600);
    ASSERT_TRUE(initialize(*engine, user));
    EXPECT_EQ(checkWinner(*engine, user).id, "s2");
    EXPECT_FALSE(checkWinner(*engine, user).isValid());
}

TEST_F(SweepstakesEngineTest, SweepstakeForThePageMovesACompleteUserOnAfterTheEnd) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    const std::int64_t now = fakeClock.unixNow();
    setPromotions({promotion("s2", "250", now + 3600, now + 7200)});

    EXPECT_EQ(engine->getSweepstake(user).id, "s1");
    fakeClock.advance(3600);
    EXPECT_EQ(engine->getSweepstake(app::data::UserData{}).id, "s1");  // no user: stored record unchanged
    // The read stores nothing; the answer comes after it and the page sees the new one next time.
    EXPECT_EQ(engine->getSweepstake(user).id, "s1");
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), 1);
    settle();
    const app::data::Sweepstake next = engine->getSweepstake(user);
    EXPECT_EQ(next.id, "s2");
    EXPECT_EQ(next.title, "250");
    // The session's user took part in the new sweepstake once, and earns in it from now on.
    EXPECT_EQ(backend->count(engine_testing::kJoin), 2u);
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), 2);
    for (int call = 0; call < 3; ++call) engine->getSweepstake(user);
    settle();
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), 2);
    const std::uint32_t session = repo->createSession(user.ID);
    EXPECT_TRUE(entries(*engine, 600, session));
    EXPECT_EQ(backend->count(engine_testing::kJoin), 2u);
    EXPECT_EQ(repo->getUserSweepstakes(user.ID).first, "s2");
    EXPECT_EQ(backend->requests.back().url.find("promotion_id=s2") != std::string::npos, true);
    EXPECT_EQ(engine->getEntriesRate().updateSec, 600);
    EXPECT_EQ(engine->getEntriesRate().count, 100u);
}

// The backend still lists the ended sweepstake first: the page's summaries neither ask it at every
// call nor store an entries row at every call.
TEST_F(SweepstakesEngineTest, AnEndedSweepstakeListedFirstIsAskedForAtMostOncePerInterval) {
    auto engine = makeSettled();
    ASSERT_TRUE(initialize(*engine, user));
    fakeClock.advance(3600);
    const std::int64_t rows = store_testing::countRows(*raw, "Entries");
    const std::size_t asked = backend->count(engine_testing::kPromotions);

    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(engine->getSweepstake(user).id, "s1");
        settle();
    }
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 1);
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), rows);

    fakeClock.advance(app::kEndedSyncIntervalSeconds);
    for (int call = 0; call < 5; ++call) {
        engine->getSweepstake(user);
        settle();
    }
    EXPECT_EQ(backend->count(engine_testing::kPromotions), asked + 2);
    EXPECT_EQ(store_testing::countRows(*raw, "Entries"), rows);
    EXPECT_EQ(backend->count(engine_testing::kJoin), 1u);
}

// The join answers late, and the store refuses the credit of the held entries at one of its steps:
// the held time stays (its removal goes with the credit), and the next tick the store takes
// credits it, in the same run, once.
TEST_F(SweepstakesEngineTest, HeldEntriesWhoseCreditTheStoreRefusedAreCreditedAtTheNextTickItTakes) {
    struct Step {
        const char* table;
        const char* operation;
    };
    for (const Step& step :
         {Step{"Entries", "UPDATE"}, Step{"Outbox", "INSERT"}, Step{"HeldEntries", "DELETE"}}) {
        SCOPED_TRACE(std::string(step.operation) + " " + step.table);
        for (const char* table : {"Outbox", "HeldEntries", "Entries", "Session"})
            exec(std::string("DELETE FROM ") + table);
        backend->requests.clear();
        logs.clear();
        backend->replies[engine_testing::kJoin] = {28, "Operation timed out", {}};
        auto engine = makeSettled();
        EXPECT_FALSE(initialize(*engine, user));
        const std::uint32_t session = repo->createSession(user.ID);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(entries(*engine, 600, session));

        backend->replies[engine_testing::kJoin] = ok(json::object());
        store_testing::refuseWrites(*raw, step.table, step.operation);
        fakeClock.advance(600);
        // Held too; it asks again, and the join's answer finds the credit refused.
        EXPECT_FALSE(entries(*engine, 600, session));
        EXPECT_TRUE(engine->isInitialized());
        EXPECT_EQ(repo->getUserEntries(user.ID).Total, 0u);
        const auto held = repo->getHeldEntries(user.ID);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->Seconds, 2400);
        EXPECT_TRUE(logs.contains(Severity::error, "Failed to credit held entries"));

        store_testing::allowWrites(*raw, step.table, step.operation);
        EXPECT_TRUE(entries(*engine, 600, session));
        EXPECT_EQ(repo->getUserEntries(user.ID).Total, 500u);
        EXPECT_EQ(store_testing::countRows(*raw, "HeldEntries"), 0);
        EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 500}}));
        // Credited once: nothing more at the next tick or join.
        EXPECT_TRUE(entries(*engine, 600, session));
        EXPECT_TRUE(initialize(*engine, user));
        EXPECT_EQ(repo->getUserEntries(user.ID).Total, 600u);
        EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", 600}}));
    }
}

// Stored entries posts that cannot be sent as they stand (a damaged row, or another program's):
// each is refused without a request and logged, never sent wrapped, and the post behind it goes
// out with the largest count there is.
TEST_F(SweepstakesEngineTest, AStoredEntriesPostBeyondItsRangeIsRefusedNeverWrapped) {
    struct Case {
        const char* name;
        const char* payload;
        const char* logged;
    };
    const std::string valid =
        R"("promotionId": "s1", "userName": "1234", "partnerId": "p1", "description": "Active time")";
    auto engine = makeSettled();
    for (const Case& c : {
             Case{"10^15", R"("points": 1000000000000000)", "points is beyond the range of an entries count"},
             Case{"2^32", R"("points": 4294967296)", "points is beyond the range of an entries count"},
             Case{"negative", R"("points": -100)", "points is beyond the range of an entries count"},
             Case{"a fraction", R"("points": 100.5)", "points is not a whole number"},
             Case{"a text", R"("points": "100")", "points is not a whole number"},
             Case{"no sweepstake", R"("points": 100, "promotionId": 7)", "promotionId is not a text"},
         }) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM Outbox");
        backend->requests.clear();
        logs.clear();
        const std::string payload =
            std::string(c.name) == "no sweepstake"
                ? std::string(R"({"userName": "1234", "partnerId": "p1", "description": "x", )") + c.payload +
                      "}"
                : "{" + valid + ", " + c.payload + "}";
        exec(
            "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) VALUES "
            "('entries', " +
            std::to_string(user.ID) + ", '" + payload + "', 0, datetime('now'), 'bad')");
        exec(
            "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) VALUES "
            "('entries', " +
            std::to_string(user.ID) + ", '{" + valid +
            R"(, "points": 4294967295}', 0, datetime('now'), 'largest'))");
        outbox->deliver();
        settle();
        outbox->flush();
        ASSERT_EQ(backend->count(engine_testing::kEntries), 1u);
        EXPECT_EQ(json::parse(backend->requests.back().body)["points"], 4294967295u);
        EXPECT_EQ(backend->requests.back().headers.find("Idempotency-Key")->second, "largest");
        std::vector<int> states;
        *raw << "SELECT State FROM Outbox", Poco::Data::Keywords::into(states), Poco::Data::Keywords::now;
        // The one refused, and logged, has left the store as the one taken.
        EXPECT_TRUE(states.empty());
        EXPECT_TRUE(logs.contains(Severity::error, c.logged));
        EXPECT_FALSE(logs.contains("2764472320"));
    }
}

// Held rows beyond what the program writes, made by the test: a row of 250,000,000 s credits no
// more than the user's sessions counted (the rest is refused and logged, the rows go); 10,000
// rows of one user are one credit and one post, and the join that credits them does not wait.
TEST_F(SweepstakesEngineTest, HeldRowsAreBoundedByTheSessionsTimeAndFoldedIntoOnePost) {
    struct Case {
        const char* name;
        int rows;
        std::int64_t seconds;  // of each row
        std::int64_t counted;  // the session's active time
        std::uint64_t credited;
        const char* refused;
    };
    for (const Case& c :
         {Case{"250,000,000 s", 1, 250000000, 1200, 200,
               "Refused 249998800 s of held time beyond the active time of the user's sessions"},
          Case{"10,000 rows", 10000, 600, 6000000, 1000000, nullptr}}) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"Outbox", "HeldEntries", "Entries", "Session"})
            exec(std::string("DELETE FROM ") + table);
        backend->requests.clear();
        logs.clear();
        const std::uint32_t session = repo->createSession(user.ID);
        exec("UPDATE Session SET ActiveTime = " + std::to_string(c.counted) +
             " WHERE ID = " + std::to_string(session));
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(c.rows) +
             ") INSERT INTO HeldEntries (UserId, SessionId, Seconds, EarnedAt) SELECT " +
             std::to_string(user.ID) + ", " + std::to_string(session) + ", " + std::to_string(c.seconds) +
             ", datetime('now', 'localtime') FROM n");
        auto engine = makeSettled();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(initialize(*engine, user));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(repo->getUserEntries(user.ID).Total, c.credited);
        EXPECT_EQ(postedBySweepstake(*backend), (std::map<std::string, std::uint64_t>{{"s1", c.credited}}));
        EXPECT_EQ(backend->count(engine_testing::kEntries), 1u);
        EXPECT_EQ(store_testing::countRows(*raw, "HeldEntries"), 0);
        if (c.refused) {
            EXPECT_TRUE(logs.contains(Severity::error, c.refused));
        }
        EXPECT_FALSE(logs.contains("Refused entries beyond range"));
    }
}

}  // namespace
