// The rewards engines over a real store that refuses writes at a chosen step, against the stand-in
// backend: nothing is paid twice, nothing is lost, the refused work is done once on a later try; one
// user's rewards never touch another's rows.

#include "app/core/BonusEngine.h"
#include "app/core/OffersEngine.h"
#include "app/core/UsersManager.h"
#include "platform/registry/Registry.h"
#include "tests/app/core/StoreRefusals.h"
#include "tests/integration/DeliveryFixture.h"
#include "tests/support/Deadline.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using app::data::PowerUpRecord;
using nlohmann::json;
using store_testing::allowWrites;
using store_testing::refuseWrites;
using namespace std::chrono_literals;

class FixedOffers : public app::IOffersProvider {
  public:
    explicit FixedOffers(std::vector<app::Offer> offers_) : offers(std::move(offers_)) {}
    void fetch() override {}
    const std::optional<std::vector<app::Offer>>& getOffers() const override { return offers; }

  private:
    std::optional<std::vector<app::Offer>> offers;
};

std::string keyOf(const std::string& offerId) {
    return "HKEY_CURRENT_USER\\Software\\Vendors\\" + offerId;
}

app::Offer offer(const std::string& id, double points) {
    app::Offer result;
    result.offer_id = id;
    result.company_name = "Company " + id;
    result.conversion_points = points;
    result.win_registry_key = keyOf(id);
    return result;
}

// A store step of the rewards: its table and the statement refused there.
struct Step {
    const char* table;
    const char* operation;
};

class RewardsUnderFailure : public testing_support::DeliveryTest {
  protected:
    void SetUp() override {
        DeliveryTest::SetUp();
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
        auto& users = app::UsersManager::instance();
        users.resetForTesting();
        users.setRepository(store);

        // The outbox's sends follow at once.
        outbox->setSpacing(0ms);
        outbox->open();
        auto api = std::make_unique<app::SweepstakesApi>(
            app::SweepstakesApiParams{backend.baseUrl(), "", "anon", "orbelin", "0.17.0", "orbelin.app"},
            backend.client());
        auto sweepstakes = std::make_unique<app::SweepstakesEngine>(
            app::data::EntriesRate{600, 100}, std::move(api), store, app::rewardsTelemetryOf(telemetry),
            queues.requests, outbox, app::systemEngineClock());
        points = std::make_shared<app::PointsManager>(
            [](app::AchievementType type) { return app::achievementBaseValue(type).value_or(-1.0); }, store,
            app::rewardsTelemetryOf(telemetry), outbox);
        bonus = std::make_shared<app::BonusEngine>(
            store, std::move(sweepstakes), points, nullptr,
            app::BonusEngine::Users{[] { return app::UsersManager::instance().getCurrentUser(); },
                                    [this] { return repo->getUsersCount(); }},
            app::systemEngineClock());
        offers = std::make_unique<app::OffersEngine>(
            repo.get(),
            std::make_shared<FixedOffers>(std::vector<app::Offer>{offer("o1", 30), offer("o2", 40)}),
            telemetry, app::OfferRewards::of(bonus));
        queues.settle();
    }

    void TearDown() override {
        queues.stop();
        offers.reset();
        bonus.reset();
        points.reset();
        app::UsersManager::instance().resetForTesting();
        platform::registry::setStoreDirectoryForTesting({});
        DeliveryTest::TearDown();
    }

    // A user signed in as the page does it: a new session, claims kept before sign-in credited.
    void signIn(const std::string& name) {
        // False also for the user signed in already, as for the page.
        app::UsersManager::instance().switchUser(name, "p1");
        ASSERT_TRUE(user()->isSignedIn() && user()->UserName == name);
        bonus->stopSession();
        ASSERT_TRUE(bonus->startSession());
        offers->claimAfterLogin();
        settle();
    }
    std::shared_ptr<app::data::UserData> user() { return app::UsersManager::instance().getCurrentUser(); }
    std::uint32_t session() { return static_cast<std::uint32_t>(repo->getLastUserSession(user()->ID).ID); }

    static void install(const std::string& offerId) {
        utils::registry::RegKey key(keyOf(offerId),
                                    platform::registry::KEY_WRITE | platform::registry::KEY_READ);
        ASSERT_TRUE(key.isOpen());
    }
    // Counted days behind the user, so that the streak evaluation reaches the one-day streak.
    void activeYesterday() {
        // A second apart from the others: start times are unique.
        exec(
            "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES (datetime('now', 'localtime', '-1 "
            "day', "
            "'-' || (SELECT count(*) FROM Session) || ' seconds'), 6000, " +
            std::to_string(user()->ID) + ")");
    }

    // What reached the backend.
    std::vector<json> postbacks() {
        std::vector<json> found;
        for (const json& request : backend.requests("/telemetry")) {
            const json envelope = json::parse(request.value("body", std::string()), nullptr, false);
            if (envelope.is_object() && envelope["info"].value("name", std::string()) == "PostbackRequest")
                found.push_back(envelope["data"]);
        }
        return found;
    }
    bool eventArrives(const std::string& name) {
        return waitFor([&] {
            for (const json& request : backend.requests("/telemetry"))
                if (request.value("body", std::string()).find("\"" + name + "\"") != std::string::npos)
                    return true;
            return false;
        });
    }
    double backendEntries() {
        double total = 0;
        const json state = backend.state();
        for (const json& entry : state["entries"]) total += entry.value("points", 0.0);
        return total;
    }
    static bool waitFor(const std::function<bool()>& ready) {
        return testing_support::waitUntil(ready, 10s, 20ms);
    }
    double storedPoints() {
        double value = -1;
        *raw << "SELECT Points FROM Users WHERE ID = ?", Poco::Data::Keywords::bind(user()->ID),
            Poco::Data::Keywords::into(value), Poco::Data::Keywords::now;
        return value;
    }
    std::int64_t scalar(const std::string& sql) {
        std::int64_t value = -1;
        *raw << sql, Poco::Data::Keywords::into(value), Poco::Data::Keywords::now;
        return value;
    }
    // Every row of the store that belongs to a user, as text.
    std::vector<std::string> rowsOf(std::uint32_t id) {
        std::vector<std::string> rows;
        *raw << "SELECT 'U' || Points || '/' || Status || '/' || WonSweepstakeId FROM Users WHERE ID = ?1 "
                "UNION ALL "
                "SELECT 'S' || ID || '/' || ActiveTime || '/' || Points FROM Session WHERE UserId = ?1 UNION "
                "ALL "
                "SELECT 'P' || PowerUpId || '/' || Progress || '/' || AccomplishedAt FROM PowerUpsProgress "
                "WHERE UserId = ?1 UNION ALL "
                "SELECT 'E' || ID || '/' || DailyEntries || '/' || coalesce(SessionId, '') FROM Entries "
                "WHERE UserId = ?1 UNION ALL SELECT 'O' || Id || '/' || Points FROM Offers WHERE UserId = ?1 "
                "UNION ALL "
                "SELECT 'X' || ID FROM Outbox WHERE UserId = ?1",
            Poco::Data::Keywords::bind(id), Poco::Data::Keywords::into(rows), Poco::Data::Keywords::now;
        return rows;
    }

    std::shared_ptr<app::PointsManager> points;
    std::shared_ptr<app::BonusEngine> bonus;
    std::unique_ptr<app::OffersEngine> offers;
};

// A streak award refused at each of its steps: no progress, no points, no postback; the next
// evaluation pays it once.
TEST_F(RewardsUnderFailure, AStreakAwardRefusedAtAnyStepIsPaidOnceLater) {
    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    const std::size_t onboarding = postbacks().size();
    const double before = storedPoints();
    activeYesterday();
    for (const Step step : {Step{"PowerUpsProgress", "UPDATE"}, Step{"Users", "UPDATE"},
                            Step{"Session", "UPDATE"}, Step{"Outbox", "INSERT"}}) {
        SCOPED_TRACE(step.table);
        refuseWrites(*raw, step.table, step.operation);
        points->reset();
        bonus->getPowerUpsInfo();
        settle();
        allowWrites(*raw, step.table, step.operation);
        EXPECT_EQ(repo->fetchPowerUps(user()->ID).at(PowerUpRecord::Id::OneDay).Progress, 0.0);
        EXPECT_DOUBLE_EQ(storedPoints(), before);
        EXPECT_EQ(postbacks().size(), onboarding);
    }
    for (int evaluation = 0; evaluation < 3; ++evaluation) {
        points->reset();
        bonus->getPowerUpsInfo();
        settle();
    }
    EXPECT_EQ(repo->fetchPowerUps(user()->ID).at(PowerUpRecord::Id::OneDay).Progress, 1.0);
    EXPECT_DOUBLE_EQ(storedPoints(), before + 1.0);
    EXPECT_DOUBLE_EQ(user()->Points, before + 1.0);
    const auto sent = postbacks();
    ASSERT_EQ(sent.size(), onboarding + 1);
    EXPECT_EQ(sent.back()["reason"], "One day streak");
    outbox->flush();
    EXPECT_EQ(scalar("SELECT count(*) FROM Outbox"), 0);
}

// A claim refused at each of its steps stores nothing (so it can be made again) and pays nothing;
// the claim made again is paid once and the next one refused.
TEST_F(RewardsUnderFailure, AClaimRefusedAtAnyStepCanBeMadeAgainAndIsPaidOnce) {
    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    install("o1");
    const std::size_t sentBefore = postbacks().size();
    const double before = storedPoints();
    for (const Step step : {Step{"Offers", "INSERT"}, Step{"Users", "UPDATE"}, Step{"Session", "UPDATE"},
                            Step{"Outbox", "INSERT"}}) {
        SCOPED_TRACE(step.table);
        refuseWrites(*raw, step.table, step.operation);
        EXPECT_ANY_THROW(offers->claim("o1"));
        settle();
        allowWrites(*raw, step.table, step.operation);
        EXPECT_TRUE(repo->getAllClaimedOffers().empty());
        EXPECT_DOUBLE_EQ(storedPoints(), before);
        EXPECT_EQ(postbacks().size(), sentBefore);
    }
    offers->claim("o1");
    EXPECT_ANY_THROW(offers->claim("o1"));
    settle();
    EXPECT_EQ(repo->getAllClaimedOffers().size(), 1u);
    EXPECT_DOUBLE_EQ(storedPoints(), before + 30.0);
    const auto sent = postbacks();
    ASSERT_EQ(sent.size(), sentBefore + 1);
    EXPECT_EQ(sent.back()["reason"], "Claim the offer");
    EXPECT_EQ(sent.back()["points"], 30.0);
}

// A tick refused at each of its steps credits neither time nor entries; it is stored with the
// next tick, and the backend ends with exactly the entries of every tick.
TEST_F(RewardsUnderFailure, ATickRefusedAtAnyStepIsStoredWithTheNextOneAndPostedOnce) {
    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    const std::uint32_t current = session();
    std::int64_t ticks = 0;
    for (const Step step : {Step{"Session", "UPDATE"}, Step{"Entries", "UPDATE"}, Step{"Outbox", "INSERT"}}) {
        SCOPED_TRACE(step.table);
        refuseWrites(*raw, step.table, step.operation);
        bonus->onActiveTime(600);
        settle();
        allowWrites(*raw, step.table, step.operation);
        EXPECT_EQ(scalar("SELECT ActiveTime FROM Session WHERE ID = " + std::to_string(current)),
                  ticks * 600);
        EXPECT_EQ(repo->getUserEntries(user()->ID).Total, ticks * 100);
        EXPECT_DOUBLE_EQ(backendEntries(), static_cast<double>(ticks * 100));
        bonus->onActiveTime(600);
        settle();
        ticks += 2;
        EXPECT_EQ(scalar("SELECT ActiveTime FROM Session WHERE ID = " + std::to_string(current)),
                  ticks * 600);
        EXPECT_EQ(repo->getUserEntries(user()->ID).Total, ticks * 100);
        EXPECT_DOUBLE_EQ(backendEntries(), static_cast<double>(ticks * 100));
    }
    outbox->flush();
    EXPECT_EQ(scalar("SELECT count(*) FROM Outbox"), 0);
}

// An award, a streak's progress, a claim and a tick of one user leave every row of another as it was.
TEST_F(RewardsUnderFailure, TwoUsersInOneStoreKeepTheirOwnRows) {
    ASSERT_NO_FATAL_FAILURE(signIn("5678"));
    bonus->onActiveTime(600);
    activeYesterday();
    settle();
    const std::uint32_t other = user()->ID;

    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    // The other user's delivered posts are gone before the rows are looked at.
    outbox->flush();
    const auto before = rowsOf(other);
    ASSERT_FALSE(before.empty());
    activeYesterday();
    points->reset();
    bonus->getPowerUpsInfo();
    install("o2");
    offers->claim("o2");
    bonus->onActiveTime(600);
    settle();
    EXPECT_EQ(repo->fetchPowerUps(user()->ID).at(PowerUpRecord::Id::OneDay).Progress, 1.0);
    EXPECT_GT(storedPoints(), 40.0);
    EXPECT_EQ(rowsOf(other), before);
    for (const json& postback : postbacks()) {
        if (postback["reason"] != "Onboarding bonus") {
            EXPECT_EQ(postback["userId"], "1234") << postback.dump();
        }
    }
}

// A claim made before sign-in whose assignment to the new user fails: nothing awarded, the failure
// reported; the claim stays kept and a later sign-in credits it once.
TEST_F(RewardsUnderFailure, AClaimBeforeSignInWhoseAssignmentFailsAwardsNothingAndSaysSo) {
    install("o1");
    offers->claimBeforeLogin("o1");
    refuseWrites(*raw, "Offers", "UPDATE");
    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    allowWrites(*raw, "Offers", "UPDATE");
    const double afterSignIn = storedPoints();
    EXPECT_TRUE(offers->getLoginNotificationInfo().empty());
    EXPECT_EQ(repo->getDanglingClaimedOffers().size(), 1u);
    EXPECT_TRUE(eventArrives("OfferClaimError"));
    for (const json& postback : postbacks()) EXPECT_NE(postback["reason"], "Claim the offer");

    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    offers->claimAfterLogin();
    settle();
    EXPECT_TRUE(repo->getDanglingClaimedOffers().empty());
    EXPECT_DOUBLE_EQ(storedPoints(), afterSignIn + 30.0);
    ASSERT_EQ(offers->getLoginNotificationInfo().size(), 1u);
    int claimed = 0;
    for (const json& postback : postbacks()) claimed += postback["reason"] == "Claim the offer" ? 1 : 0;
    EXPECT_EQ(claimed, 1);
}

// A post sent without an answer (the backend applies it after the client gave up) is sent again
// with its key: the backend counts it once. One that never left goes again too.
TEST_F(RewardsUnderFailure, AnUnansweredPostGoesAgainWithItsKeyAndCountsOnce) {
    ASSERT_NO_FATAL_FAILURE(signIn("1234"));
    auto slow = backend.client();
    slow->setTimeout(300ms);
    auto patient = std::make_unique<app::SweepstakesApi>(
        app::SweepstakesApiParams{backend.baseUrl(), "", "anon", "orbelin", "0.17.0", "orbelin.app"},
        std::move(slow));
    bonus->sweepstakesEngine().setApi(std::move(patient));
    backend.script({{"route", "/sweepstakes/add-entries"}, {"delayMs", 1500}, {"times", 1}});
    bonus->onActiveTime(600);
    settle();
    // The next tick, after the wait of the post without an answer.
    deliveries->passTime(600s);
    bonus->onActiveTime(600);
    settle();
    EXPECT_TRUE(waitFor([&] { return backendEntries() == 200; }));
    // The slow first attempt ends meanwhile, and adds nothing.
    std::this_thread::sleep_for(1500ms);
    EXPECT_DOUBLE_EQ(backendEntries(), 200);
    EXPECT_EQ(backend.requests("/sweepstakes/add-entries").size(), 3u);

    // No backend at that address: nothing left, so it is sent again once there is one.
    const std::string nowhere = "https://127.0.0.1:" + std::to_string(testing_support::unusedPort());
    bonus->sweepstakesEngine().setApi(std::make_unique<app::SweepstakesApi>(
        app::SweepstakesApiParams{nowhere, "", "anon", "orbelin", "0.17.0", "orbelin.app"},
        backend.client(nowhere)));
    bonus->onActiveTime(600);
    settle();
    EXPECT_DOUBLE_EQ(backendEntries(), 200);
    bonus->sweepstakesEngine().setApi(std::make_unique<app::SweepstakesApi>(
        app::SweepstakesApiParams{backend.baseUrl(), "", "anon", "orbelin", "0.17.0", "orbelin.app"},
        backend.client()));
    deliveries->passTime(600s);
    bonus->onActiveTime(600);
    settle();
    EXPECT_DOUBLE_EQ(backendEntries(), 400);
    outbox->flush();
    EXPECT_EQ(scalar("SELECT count(*) FROM Outbox"), 0);
}

}  // namespace
