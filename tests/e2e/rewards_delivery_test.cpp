// Rewards and entries that reach the backend once, whatever the backend and the process do: the real
// program against the stand-in backend, killed at random moments, with every route slow, with the
// entries route refusing, dropping its connection after applying, or answering after the client's
// time-out, and with the postback refused for a while.
#include "platform/registry/Registry.h"
#include "tests/app/core/StoreLock.h"
#include "tests/e2e/Launcher.h"
#include "tests/support/Deadline.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUser = "424242";
// A tick of the test build's entries period: 100 entries.
const std::string kTick =
    "external.handleIntervalElapsed(" + std::to_string(ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS) + "), true";

// An offer that counts as installed once the registry key below HKEY_CURRENT_USER\Software exists.
json offer(const std::string& id, const std::string& company, const std::string& key) {
    return {{"offer_id", id},
            {"product_id", id + "-app"},
            {"company_name", company},
            {"logo_url", "{base}/static/" + id + ".png"},
            {"offer_image_url", "{base}/static/" + id + "-banner.png"},
            {"offer_name", id},
            {"offer_text", "Install it."},
            {"offer_url", "{base}/static/" + id + ".html"},
            {"offer_how_to_url", "{base}/static/" + id + "-how-to.html"},
            {"action_button_text", "Get it"},
            {"conversion_price", 1.0},
            {"conversion_points", 7},
            {"validation", {{"win_registry_key", "HKEY_CURRENT_USER\\Software\\" + key}}}};
}

void install(const std::string& key) {
    platform::registry::HKEY handle = nullptr;
    const std::wstring path = L"Software\\" + std::wstring(key.begin(), key.end());
    platform::registry::RegCreateKeyExW(platform::registry::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                        platform::registry::KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    platform::registry::RegCloseKey(handle);
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class RewardsDeliveryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::registry::setStoreDirectoryForTesting({});
        home.showLog(HasFailure());
    }

    json call(const e2e::Program& program, const std::string& script) const {
        const json answer = program.eval("popover.html", script);
        EXPECT_TRUE(answer.value("ok", false)) << script << ": " << answer.dump();
        return answer.value("value", json());
    }
    json callJson(const e2e::Program& program, const std::string& script) const {
        const json text = call(program, script);
        return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json();
    }
    // Whether work ends within a bound of `idle` as on an idle machine, which follows the machine's
    // pace: the program did not wait for what it must not wait for. The bound's account when not.
    static ::testing::AssertionResult endsWithin(std::chrono::milliseconds idle,
                                                 const std::function<void()>& work) {
        testing_support::Deadline bound(idle);
        work();
        if (!bound.passed()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << bound.account();
    }
    // The time the page waits for a call, measured in the page.
    double callSeconds(const e2e::Program& program, const std::string& expression) const {
        const json ms = call(program, "(function () { var t = performance.now(); " + expression +
                                          "; return performance.now() - t; })()");
        return ms.is_number() ? ms.get<double>() / 1000.0 : 1e9;
    }

    // One statement on data.db (read-write, so that a journal left by a killed run is rolled back);
    // the first column of each row as text.
    std::vector<std::string> query(const std::string& sql) const {
        std::vector<std::string> rows;
        const auto path = home.find("data.db");
        sqlite3* db = nullptr;
        if (!path.empty() &&
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    const auto* text = sqlite3_column_text(statement, 0);
                    rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                }
            } else {
                ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }
    double number(const std::string& sql) const {
        const auto rows = query(sql);
        return rows.empty() ? -1.0 : std::atof(rows.front().c_str());
    }

    // The onboarding passed and the user signed in, in a first run.
    void onboardAndSignIn(const e2e::Program& program) {
        ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
        program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
        ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
        ASSERT_NO_FATAL_FAILURE(signIn(program));
    }
    void signIn(const e2e::Program& program) {
        const json partners = callJson(program, "external.getPartners()");
        ASSERT_TRUE(partners.is_array() && !partners.empty()) << partners.dump();
        std::string partnerId;
        for (const auto& partner : partners)
            if (partner.dump().find("[[:digit:]]+") != std::string::npos || partnerId.empty())
                partnerId = partner.value("id", std::string());
        const json signedIn =
            callJson(program, "external.logIn(" + json(kUser).dump() + ", " + json(partnerId).dump() + ")");
        ASSERT_EQ(signedIn.value("success", false), true) << signedIn.dump();
    }

    // First run up to a signed-in user with a session, an entries row and the onboarding bonus.
    void signedInFirstRun() {
        e2e::Program program(home);
        ASSERT_NO_FATAL_FAILURE(onboardAndSignIn(program));
        ASSERT_TRUE(e2e::waitUntil([&] { return number("SELECT COUNT(*) FROM Entries") > 0; }, 20s))
            << "the user did not join the sweepstake";
        ASSERT_TRUE(waitDelivered(20s));
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
        ASSERT_EQ(program.wait(30s), 0);
    }

    // Every post of the outbox has reached the backend: its key is among those the backend applied
    // (the outcome itself is written with the program's next transaction, or at its exit).
    bool waitDelivered(std::chrono::milliseconds timeout) const {
        return e2e::waitUntil(
            [&] {
                const json kept = backend.state().value("kept_keys", json::array());
                const std::set<std::string> applied(kept.begin(), kept.end());
                for (const auto& key : query("SELECT IdempotencyKey FROM Outbox WHERE State IN (0, 1)"))
                    if (!applied.count(key)) return false;
                return true;
            },
            timeout, 100ms);
    }
    // The requests of a route that carried a key, by key in order of arrival.
    std::vector<std::string> keysSent(const std::string& path) const {
        std::vector<std::string> keys;
        for (const auto& request : backend.requests(path)) {
            const json headers = request.value("headers", json::object());
            if (headers.contains("idempotency-key"))
                keys.push_back(headers["idempotency-key"].get<std::string>());
        }
        return keys;
    }
    // Ticks of the popover page, each once the previous one's post has reached the backend's route.
    void ticks(const e2e::Program& program, int count) {
        for (int i = 0; i < count; ++i) {
            const std::size_t before = keysSent("/sweepstakes/add-entries").size();
            call(program, kTick);
            ASSERT_TRUE(
                e2e::waitUntil([&] { return keysSent("/sweepstakes/add-entries").size() > before; }, 30s))
                << "tick " << i;
        }
    }
    // Every tick's entries are stored and at the backend once; no tick was dropped.
    void expectEveryTickArrivedOnce() const {
        EXPECT_DOUBLE_EQ(localEntries(), earnedEntries());
        EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
        const std::string log = logText();
        EXPECT_EQ(log.find("Dropped"), std::string::npos) << log;
    }
    // A sign-in while the store refuses the session's row, and three ticks; then the store takes
    // writes again.
    void ticksWithoutASession(const e2e::Program& program) {
        const double sessions = number("SELECT COUNT(*) FROM Session");
        query("CREATE TRIGGER refuse_session BEFORE INSERT ON Session BEGIN SELECT RAISE(ABORT, 'refused'); END");
        ASSERT_NO_FATAL_FAILURE(signIn(program));
        for (int i = 0; i < 3; ++i) call(program, kTick);
        EXPECT_EQ(number("SELECT COUNT(*) FROM Session"), sessions);
        query("DROP TRIGGER refuse_session");
    }
    void quit(e2e::Program& program) {
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
        ASSERT_EQ(program.wait(30s), 0);
    }

    double localEntries() const { return number("SELECT COALESCE(SUM(DailyEntries), 0) FROM Entries"); }
    // The entries that the sessions' time earns: every tick is whole periods of 100 entries.
    double earnedEntries() const {
        return number("SELECT COALESCE(SUM(ActiveTime), 0) FROM Session") /
               ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS * 100;
    }
    // Ticks until the page's call earns (the node runs a moment after the window).
    void untilTicksCount(const e2e::Program& program) {
        const double before = number("SELECT COALESCE(SUM(ActiveTime), 0) FROM Session");
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                call(program, kTick);
                return number("SELECT COALESCE(SUM(ActiveTime), 0) FROM Session") > before;
            },
            30s, 500ms))
            << "the node did not run";
    }
    // A post of 100 entries for the user's latest row as a program left it pending, with that key
    // (none: NULL), and the entries it carries.
    void keepPendingPost(const std::optional<std::string>& key) {
        const std::string row = query("SELECT max(ID) FROM Entries").at(0);
        const std::string sweepstake = query("SELECT SweepstakeId FROM Entries WHERE ID = " + row).at(0);
        const std::string partner =
            query("SELECT PartnerId FROM Users WHERE UserName = '" + std::string(kUser) + "'").at(0);
        const json payload = {{"promotionId", sweepstake},
                              {"userName", kUser},
                              {"partnerId", partner},
                              {"description", "Active time"},
                              {"points", 100}};
        query("UPDATE Entries SET DailyEntries = DailyEntries + 100 WHERE ID = " + row);
        query(
            "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) SELECT 'entries', "
            "ID, '" +
            payload.dump() + "', 0, datetime('now'), " + (key ? "'" + *key + "'" : std::string("NULL")) +
            " FROM Users WHERE UserName = '" + kUser + "'");
    }
    std::string logText() const {
        const auto path = home.find("log.txt");
        return path.empty() ? std::string() : testing_support::readFile(path);
    }
    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }

    e2e::Home home;
    e2e::Backend backend;
};

// Killed at random moments of ticks, claims and streak awards: the store stays sound, and the
// backend holds each award and each entry once, those on their way at a kill included.
TEST_F(RewardsDeliveryTest, KilledAtRandomMomentsEachAwardAndEntryReachesTheBackendOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    const std::string user =
        query("SELECT ID FROM Users WHERE UserName = '" + std::string(kUser) + "'").at(0);
    // Seven counted days behind: every start evaluates the streaks, and awards them after a reset.
    for (int day = 1; day <= 7; ++day)
        query("INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES (datetime('now', 'localtime', '-" +
              std::to_string(day) + " days'), 6000, " + user + ")");
    constexpr int kKills = 32;
    json offers = json::array();
    for (int i = 0; i < kKills; ++i) {
        const std::string id = "kill-offer-" + std::to_string(i);
        offers.push_back(offer(id, "Company " + std::to_string(i), "OrbelinKill\\" + id));
    }
    backend.putOffers({{"data", offers}});
    platform::registry::setStoreDirectoryForTesting(home.registryDir());

    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killAfterMs(300, 5000);
    int killed = 0;
    for (int run = 0; run < kKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        query("UPDATE PowerUpsProgress SET Progress = 0, AccomplishedAt = '' WHERE UserId = " + user);
        e2e::Program program(home);
        std::atomic<bool> stop{false};
        // Ticks and a claim while the program lives; the kill may come in the middle of any of them.
        std::thread actions([&, run] {
            const std::string id = "kill-offer-" + std::to_string(run);
            bool claimed = false;
            while (!stop) {
                if (program.pageShown("popover.html")) {
                    program.eval("popover.html", kTick);
                    if (!claimed) {
                        install("OrbelinKill\\" + id);
                        program.eval("popover.html", "external.claimOffer(" + json(id).dump() + "), true");
                        claimed = true;
                    }
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        // Every other run is killed a moment after its page is shown, so that a loaded machine, whose
        // start can outlast the whole draw, still sees kills in the middle of ticks and claims.
        const int waitMs = killAfterMs(random);
        if (run % 2 == 1 && !program.waitShown("popover.html")) ADD_FAILURE() << "the popover was not shown";
        std::this_thread::sleep_for(std::chrono::milliseconds(run % 2 == 1 ? waitMs / 3 : waitMs));
        if (program.running()) {
            program.signal(SIGKILL);
            ++killed;
        }
        program.wait(10s);
        stop = true;
        actions.join();
        ASSERT_EQ(query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // An award is stored with the user's total and its session's points together.
        EXPECT_DOUBLE_EQ(number("SELECT Points FROM Users WHERE ID = " + user),
                         number("SELECT COALESCE(SUM(Points), 0) FROM Session WHERE UserId = " + user));
    }
    EXPECT_GE(killed, 30);

    // A last run that ends normally delivers what is left.
    {
        e2e::Program program(home);
        ASSERT_TRUE(program.waitShown("popover.html"));
        // One tick of its own, so that there are entries to compare whatever the kills left.
        call(program, kTick);
        EXPECT_TRUE(waitDelivered(30s));
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
        ASSERT_EQ(program.wait(30s), 0);
    }
    // A post on its way at a kill is sent again with its key: none is left unknown.
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);

    const double entries = localEntries();
    const double sentEntries = backend.entriesPoints();
    EXPECT_GT(entries, 0);
    EXPECT_DOUBLE_EQ(sentEntries, entries);

    double awarded = 0;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& event : backend.events("PostbackRequest")) {
        const json& data = event.at("data");
        if (data.value("userId", std::string()) != kUser) continue;
        awarded += data.value("points", 0.0);
        EXPECT_TRUE(
            seen.insert({data.value("transactionId", std::string()), data.value("reason", std::string())})
                .second)
            << "a postback reached the backend twice: " << data.dump();
    }
    const double points = number("SELECT Points FROM Users WHERE ID = " + user);
    EXPECT_GT(points, 0);
    EXPECT_NEAR(awarded, points, 1e-6);
    std::cout << "kills " << killed << ", entries " << entries << " (backend " << sentEntries << "), points "
              << points << " (backend " << awarded << "), unknown posts "
              << number("SELECT COUNT(*) FROM Outbox WHERE State = 2") << std::endl;
}

// Every route answers after a minute: the popover, a tick, a summary, a menu command and Quit do not
// wait for it; the entries of the ticks made meanwhile reach the backend once it answers again.
TEST_F(RewardsDeliveryTest, EveryRouteSlowLeavesNothingWaitingAndEveryEntryArrivesOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    const double entriesBefore = localEntries();
    ASSERT_DOUBLE_EQ(backend.entriesPoints(), entriesBefore);
    backend.script({{"route", "/*"}, {"delayMs", 60000}});

    const auto started = std::chrono::steady_clock::now();
    testing_support::Deadline shownBound(15s);
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html", 30s));
    const double shownAfter = seconds(std::chrono::steady_clock::now() - started);
    EXPECT_FALSE(shownBound.passed()) << "the popover waited for the backend: " << shownBound.account();

    // Ticks once the node runs (the SDK starts it a moment after the window), each answered at once.
    const std::string tick =
        "external.handleIntervalElapsed(" + std::to_string(ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS) + ")";
    double slowestTick = 0;
    int ticks = 0;
    ::testing::AssertionResult ticksWithin = ::testing::AssertionSuccess();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto oneTick =
                endsWithin(6s, [&] { slowestTick = std::max(slowestTick, callSeconds(program, tick)); });
            if (ticksWithin) ticksWithin = oneTick;
            ++ticks;
            return localEntries() >= entriesBefore + 300;
        },
        30s, 200ms));
    EXPECT_TRUE(ticksWithin) << "a tick waited for the backend";
    for (const char* summary : {"external.fetchSweepstakesSummary()", "external.fetchTicketsSummary()",
                                "external.getPowerUpsInfo()"})
        EXPECT_TRUE(endsWithin(6s, [&] { call(program, summary); })) << summary;
    EXPECT_TRUE(endsWithin(6s, [&] {
        EXPECT_TRUE(program.chooseFromMenu("Pause Orbelin"));
        EXPECT_TRUE(e2e::waitUntil(
            [&] { return program.eval("popover.html", "isTolvanePaused").value("value", json()) == true; },
            6s, 50ms));
    }));
    EXPECT_TRUE(program.chooseFromMenu("Unpause Orbelin"));

    const auto quit = std::chrono::steady_clock::now();
    // One shutdown budget of 3 s for the pings, posts and event queues together, and room for a
    // loaded machine.
    EXPECT_TRUE(endsWithin(8s, [&] {
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
        EXPECT_EQ(program.wait(30s), 0);
    })) << "the exit waited for the backend";
    if (HasFatalFailure()) return;
    const double quitAfter = seconds(std::chrono::steady_clock::now() - quit);
    std::cout << "slow backend: popover shown after " << shownAfter << " s, slowest of " << ticks << " ticks "
              << slowestTick << " s, exit after " << quitAfter << " s" << std::endl;

    backend.clearScript();
    e2e::Program again(home);
    ASSERT_TRUE(again.waitShown("popover.html"));
    // The ticks of the slow run, and those of this one.
    EXPECT_TRUE(waitDelivered(30s));
    EXPECT_TRUE(e2e::waitUntil([&] { return backend.entriesPoints() >= localEntries(); }, 90s, 500ms));
    EXPECT_TRUE(again.chooseFromMenu("Quit Orbelin"));
    EXPECT_EQ(again.wait(30s), 0);
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

// The entries route refuses three posts and then takes them, with a restart in between: the
// backend ends with exactly the entries of all ticks.
TEST_F(RewardsDeliveryTest, EntriesRefusedForThreeTicksArriveOnceAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    backend.script({{"route", "/sweepstakes/add-entries"}, {"status", 500}, {"times", 3}, {"body", "down"}});
    const auto refused = [&] { return backend.requests("/sweepstakes/add-entries").size(); };
    const std::size_t before = refused();
    {
        e2e::Program program(home);
        ASSERT_TRUE(program.waitShown("popover.html"));
        call(program, kTick);
        ASSERT_TRUE(e2e::waitUntil([&] { return refused() >= before + 1; }, 20s));
        call(program, kTick);
        ASSERT_TRUE(e2e::waitUntil([&] { return refused() >= before + 2; }, 20s));
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
        ASSERT_EQ(program.wait(30s), 0);
    }
    // Unless the page's own tick took the third refusal already, entries wait for the next start.
    if (refused() - before < 3) {
        EXPECT_GT(number("SELECT COUNT(*) FROM Outbox WHERE Kind = 'entries' AND State = 0"), 0);
        EXPECT_LT(backend.entriesPoints(), localEntries());
    }

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    // The start sends them again (refused the third time); the next tick's round is taken.
    ASSERT_TRUE(e2e::waitUntil([&] { return refused() >= before + 3; }, 20s));
    call(program, kTick);
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
    ASSERT_EQ(program.wait(30s), 0);
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

// The entries route applies the post and then drops the connection, for several ticks: each tick's
// post is sent again with its key until an answer comes, and the backend holds every tick's entries
// once.
TEST_F(RewardsDeliveryTest, EntriesAppliedThenDroppedForSeveralTicksArriveOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    backend.script({{"route", "/sweepstakes/add-entries"}, {"apply", true}, {"drop", true}, {"times", 3}});
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    ASSERT_NO_FATAL_FAILURE(ticks(program, 3));
    EXPECT_TRUE(e2e::waitUntil([&] { return backend.entriesPoints() >= localEntries(); }, 60s, 200ms));
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
    // Every dropped post came again with the key it first went with.
    const auto keys = keysSent("/sweepstakes/add-entries");
    EXPECT_GT(keys.size(), std::set<std::string>(keys.begin(), keys.end()).size());
}

// The entries route answers 500 only after the client's time-out, twice: the posts without an
// answer are sent again until one is taken; every tick's entries arrive once.
TEST_F(RewardsDeliveryTest, EntriesAnsweredAfterTheTimeOutArriveOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    backend.script({{"route", "/sweepstakes/add-entries"},
                    {"delayMs", 10500},
                    {"status", 500},
                    {"body", "late"},
                    {"times", 2}});
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    ASSERT_NO_FATAL_FAILURE(ticks(program, 2));
    EXPECT_TRUE(e2e::waitUntil([&] { return backend.entriesPoints() >= localEntries(); }, 90s, 200ms));
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

// The award's postback is answered 503, then taken: it is sent again with its key and reaches the
// backend once.
TEST_F(RewardsDeliveryTest, APostbackAnswered503ThenTakenArrivesOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    const std::string id = "retry-offer";
    backend.putOffers({{"data", json::array({offer(id, "Company", "OrbelinRetry")})}});
    const auto postbacks = [&] {
        std::vector<json> mine;
        for (const auto& event : backend.events("PostbackRequest"))
            if (event.at("data").value("reason", std::string()) == "Claim the offer") mine.push_back(event);
        return mine;
    };
    const std::size_t keyedBefore = keysSent("/telemetry").size();
    backend.script({{"route", "/telemetry"}, {"header", "Idempotency-Key"}, {"status", 503}, {"times", 1}});

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    // Installed once the program has listed the offer, as the user would.
    platform::registry::setStoreDirectoryForTesting(home.registryDir());
    install("OrbelinRetry");
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            program.eval("popover.html", "external.claimOffer(" + json(id).dump() + "), true");
            return keysSent("/telemetry").size() > keyedBefore;
        },
        30s, 500ms));
    EXPECT_TRUE(e2e::waitUntil([&] { return !postbacks().empty(); }, 30s, 200ms));
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    const auto keys = keysSent("/telemetry");
    ASSERT_GE(keys.size(), keyedBefore + 2);
    EXPECT_EQ(keys[keyedBefore], keys[keyedBefore + 1]) << "the refused postback went again with its key";
    EXPECT_EQ(postbacks().size(), 1u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

// The join is refused at the sign-in; the ticks meanwhile are kept in the store through a Quit,
// and a later start whose join succeeds credits them once: the backend holds every entry once.
TEST_F(RewardsDeliveryTest, EntriesEarnedWhileTheJoinIsRefusedArriveOnceAfterALaterJoin) {
    backend.script({{"route", "/sweepstakes/join-sweepstake"}, {"status", 403}, {"body", "refused"}});
    {
        e2e::Program program(home);
        ASSERT_NO_FATAL_FAILURE(onboardAndSignIn(program));
        ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
        for (int i = 0; i < 4; ++i) call(program, kTick);
        ASSERT_NO_FATAL_FAILURE(quit(program));
    }
    EXPECT_EQ(localEntries(), 0);
    EXPECT_GE(number("SELECT COALESCE(SUM(Seconds), 0) FROM HeldEntries"),
              5 * ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS);
    EXPECT_EQ(number("SELECT COALESCE(SUM(Seconds), 0) FROM HeldEntries") /
                  ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS * 100,
              earnedEntries());

    backend.clearScript();
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return localEntries() >= 500 && number("SELECT COUNT(*) FROM HeldEntries") == 0; }, 30s,
        200ms));
    ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    EXPECT_GE(localEntries(), 600);
    EXPECT_DOUBLE_EQ(localEntries(), earnedEntries());
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

// A sign-in while the store refuses the session's row, for three ticks, and later a disk that
// refuses every write of the session for ten: all the time is credited once the store takes it
// again, nothing twice, no tick dropped, and the refusal is not logged as a failed roll-back.
TEST_F(RewardsDeliveryTest, TicksWhileTheStoreRefusesTheSessionAreAllCreditedAfter) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
    ASSERT_NO_FATAL_FAILURE(ticksWithoutASession(program));
    query(
        "CREATE TRIGGER full_disk BEFORE UPDATE ON Session BEGIN SELECT RAISE(ROLLBACK, 'database or disk is "
        "full'); END");
    for (int i = 0; i < 10; ++i) call(program, kTick);
    query("DROP TRIGGER full_disk");
    call(program, kTick);
    const double newest = number("SELECT ActiveTime FROM Session ORDER BY ID DESC LIMIT 1");
    EXPECT_GE(newest, 14 * ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS);
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    expectEveryTickArrivedOnce();
    const std::string log = logText();
    EXPECT_EQ(log.find("Failed to roll back"), std::string::npos) << log;
}

// The store refuses the session's row at a sign-in and for three ticks, then takes writes again,
// and the session ends before the next tick: at a sign-out (then Quit), and at Quit. The held ticks
// create their session then and are stored: every entry arrives once, none is dropped.
TEST_F(RewardsDeliveryTest, TicksHeldWithoutASessionArriveOnceAfterASignOutOrAQuit) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    for (const bool signOut : {true, false}) {
        SCOPED_TRACE(signOut ? "sign-out, then Quit" : "Quit");
        {
            e2e::Program program(home);
            ASSERT_TRUE(program.waitShown("popover.html"));
            if (call(program, "isUserLoggedIn") != true) {
                ASSERT_NO_FATAL_FAILURE(signIn(program));
            }
            ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
            ASSERT_TRUE(waitDelivered(30s));
            const double before = localEntries();
            const double sessions = number("SELECT COUNT(*) FROM Session");
            ASSERT_NO_FATAL_FAILURE(ticksWithoutASession(program));
            if (signOut) {
                EXPECT_EQ(call(program, "external.logOut()"), true);
                EXPECT_DOUBLE_EQ(localEntries(), before + 300);
            }
            ASSERT_NO_FATAL_FAILURE(quit(program));
            EXPECT_EQ(number("SELECT COUNT(*) FROM Session"), sessions + 1);
            EXPECT_DOUBLE_EQ(localEntries(), before + 300);
        }
        // What the last run could not send goes out with the next.
        e2e::Program program(home);
        ASSERT_TRUE(program.waitShown("popover.html"));
        EXPECT_TRUE(waitDelivered(30s));
        ASSERT_NO_FATAL_FAILURE(quit(program));
        expectEveryTickArrivedOnce();
    }
}

// 10,000 held rows of the user, made by the test (with the time of a session that covers them):
// the next start credits them as one, in one post, and its popover and summaries do not wait.
TEST_F(RewardsDeliveryTest, TenThousandHeldRowsAreOnePostAndThePopoverDoesNotWait) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    const std::string period = std::to_string(ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS);
    query("UPDATE Session SET ActiveTime = ActiveTime + 10000 * " + period +
          " WHERE ID = (SELECT max(ID) FROM Session)");
    query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) INSERT INTO "
        "HeldEntries (UserId, SessionId, Seconds, EarnedAt) SELECT Users.ID, (SELECT max(ID) FROM Session), " +
        period + ", datetime('now', 'localtime') FROM n, Users WHERE Users.UserName = '" + kUser + "'");
    ASSERT_EQ(number("SELECT COUNT(*) FROM HeldEntries"), 10000);
    const double before = localEntries();
    const std::size_t posts = backend.requests("/sweepstakes/add-entries").size();
    const auto start = std::chrono::steady_clock::now();
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    const double shown = seconds(std::chrono::steady_clock::now() - start);
    for (const char* summary : {"external.fetchSweepstakesSummary()", "external.fetchTicketsSummary()"})
        EXPECT_TRUE(endsWithin(6s, [&] { call(program, summary); })) << summary;
    EXPECT_TRUE(e2e::waitUntil([&] { return number("SELECT COUNT(*) FROM HeldEntries") == 0; }, 30s, 200ms));
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    EXPECT_DOUBLE_EQ(localEntries(), before + 10000 * 100);
    EXPECT_EQ(backend.requests("/sweepstakes/add-entries").size(), posts + 1) << "popover shown after " << shown << " s";
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
}

// The backend keeps one post's key busy (409) for a while: the posts behind it arrive meanwhile,
// and it arrives once the key is free.
TEST_F(RewardsDeliveryTest, APostWhoseKeyIsBusyHoldsNoOther) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    const std::string busy = "0f0e0d0c-0b0a-4909-8807-060504030201";
    keepPendingPost(busy);
    backend.script({{"route", "/sweepstakes/add-entries"},
                    {"header", "Idempotency-Key"},
                    {"value", busy},
                    {"status", 409}});
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
    call(program, kTick);
    call(program, kTick);
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto keys = keysSent("/sweepstakes/add-entries");
            return backend.entriesPoints() == localEntries() - 100 &&
                   std::count(keys.begin(), keys.end(), busy) >= 2;
        },
        30s, 200ms))
        << "backend " << backend.entriesPoints() << ", local " << localEntries();
    backend.clearScript();
    EXPECT_TRUE(e2e::waitUntil([&] { return backend.entriesPoints() == localEntries(); }, 30s, 200ms));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

// An entries post refused for good (400) is logged once, with its route, the status and the amount,
// and leaves the store.
TEST_F(RewardsDeliveryTest, APostRefusedForGoodIsLoggedOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    backend.script({{"route", "/sweepstakes/add-entries"}, {"status", 400}, {"body", "bad"}, {"times", 1}});
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
    const std::string line =
        "The backend refused a post for good: /sweepstakes/add-entries answered 400, amount 100";
    EXPECT_TRUE(e2e::waitUntil([&] { return logText().find(line) != std::string::npos; }, 30s, 200ms));
    call(program, kTick);
    ASSERT_NO_FATAL_FAILURE(quit(program));
    EXPECT_EQ(occurrences(logText(), line), 1u) << logText();
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries() - 100);
}

// A pending post without a key, as a program that made none writes it into a file that has them:
// it is sent with a key, and after a drop of its applied first attempt it is applied once.
TEST_F(RewardsDeliveryTest, APendingPostWithoutAKeyIsSentWithOneAndAppliedOnce) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    keepPendingPost(std::nullopt);
    backend.script({{"route", "/sweepstakes/add-entries"}, {"apply", true}, {"drop", true}, {"times", 1}});
    const std::size_t before = backend.requests("/sweepstakes/add-entries").size();
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return backend.requests("/sweepstakes/add-entries").size() >= before + 2; }, 30s, 200ms));
    EXPECT_TRUE(waitDelivered(30s));
    ASSERT_NO_FATAL_FAILURE(quit(program));
    const json requests = backend.requests("/sweepstakes/add-entries");
    ASSERT_GE(requests.size(), before + 2);
    const json first = requests[before].value("headers", json::object());
    const json second = requests[before + 1].value("headers", json::object());
    ASSERT_TRUE(first.contains("idempotency-key")) << first.dump();
    EXPECT_EQ(first["idempotency-key"], second.value("idempotency-key", json()));
    EXPECT_DOUBLE_EQ(backend.entriesPoints(), localEntries());
    EXPECT_EQ(number("SELECT COUNT(*) FROM Outbox"), 0);
}

}  // namespace

namespace {

// Another program holds data.db locked while the program runs (its exclusive lock: not even a
// summary reads): each tick and page call waits for it at most the store's few seconds, the ticks
// of that time are held and credited once the lock goes, every entry arrives once; and Quit while
// the lock is held ends the program within seconds.
TEST_F(RewardsDeliveryTest, TicksMeetingAnotherProgramsLockAreHeldAndNoCallWaitsLongForIt) {
    ASSERT_NO_FATAL_FAILURE(signedInFirstRun());
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("popover.html"));
    ASSERT_NO_FATAL_FAILURE(untilTicksCount(program));
    const double before = number("SELECT ActiveTime FROM Session ORDER BY ID DESC LIMIT 1");
    const std::string tick =
        "external.handleIntervalElapsed(" + std::to_string(ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS) + ")";
    double slowest = 0;
    {
        store_testing::StoreLock lock(home.find("data.db"), store_testing::LockKind::exclusive);
        for (int i = 0; i < 5; ++i) slowest = std::max(slowest, callSeconds(program, tick));
        slowest = std::max(slowest, callSeconds(program, "external.fetchTicketsSummary()"));
        slowest = std::max(slowest, callSeconds(program, "external.fetchSweepstakesSummary()"));
    }
    // The store's bound of 3 s, with room for a loaded machine; SQLite's own wait was a minute.
    EXPECT_LT(slowest, 6.0);
    call(program, kTick);
    const double newest = number("SELECT ActiveTime FROM Session ORDER BY ID DESC LIMIT 1");
    EXPECT_GE(newest, before + 6 * ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS);
    EXPECT_TRUE(waitDelivered(30s));
    double quitAfter = 0;
    {
        store_testing::StoreLock lock(home.find("data.db"), store_testing::LockKind::exclusive);
        const auto quit = std::chrono::steady_clock::now();
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
        EXPECT_EQ(program.wait(30s), 0);
        quitAfter = seconds(std::chrono::steady_clock::now() - quit);
        EXPECT_LT(quitAfter, 10.0) << "the exit waited for the lock";
    }
    expectEveryTickArrivedOnce();
    const std::string log = logText();
    EXPECT_NE(log.find("DB locked"), std::string::npos) << log;
    std::cout << "locked store: slowest call " << slowest << " s, exit after " << quitAfter << " s" << std::endl;
}

}  // namespace
