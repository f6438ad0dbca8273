// Time of what a run asks of the store, on databases holding one year and ten years of one user's
// history: a whole activity tick as the program makes it (the bonus engine's tick with the
// sweepstakes engine, the points manager and the outbox's delivery, every commit of it), each
// store operation of a tick, a page summary and the start-up, and SQLite's check of the file:
//   orbelin-store-bench [Google Benchmark options]
// Each call is timed on its own; the table at the end gives the median and the 99th percentile per
// operation and history, the ratio of ten years to one year, the ratio to the write floor (one
// row committed in a tiny file of its own, measured in the same run, since this is what any write
// costs on the disk at hand) and, for the operations that read the whole file, the ratio to the
// check floor (SQLite's own check of the same file with plain sqlite3 calls, in the same run).
// Targets: a whole tick at most 1.5 times the tick floor (one commit of as many pages as the tick
// writes, in a tiny file of its own: what committing the tick's rows costs there, whatever the
// program does around it); ten years at most 1.5 times one year, per row returned for a call that
// returns the whole history (every claimed offer); the open, which checks the whole file, at most
// 1.2 times the check floor at ten years, where the check is most of what an open costs (at one year
// the open's own fixed work shows beside it).
#include "app/core/AchievementValues.h"
#include "app/core/BonusEngine.h"
#include "app/core/Outbox.h"
#include "app/core/PointsManager.h"
#include "app/core/RewardsTelemetry.h"
#include "app/core/SchemaMigrations.h"
#include "app/core/SqliteRepository.h"
#include "app/core/SweepstakesApi.h"
#include "app/core/SweepstakesEngine.h"
#include "app/core/data/Partner.h"
#include "bench/InlineQueue.h"
#include "bench/Percentile.h"
#include "http/IClient.h"
#include "platform/log/Log.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kUser = 1;
constexpr int kYears[] = {1, 10};

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

std::int64_t scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

app::data::Partner partner() {
    app::data::Partner p;
    p.Id = "p1";
    p.Title = "Quintar";
    p.LogoPath = "UI_IMG/Quintar.png";
    p.LoginRegexPattern = "[[:digit:]]+";
    p.LoginErrorMsg = "Please insert a valid user ID";
    p.HtmlForm = "<div></div>";
    p.SignupUrl = "https://example.test/signup";
    p.PostbackId = "00000000-0000-0000-0000-000000000001";
    p.PointRate = 1.0;
    p.IsActive = true;
    p.IsDefault = true;
    return p;
}

// The history of a user who ran the program every day: a session a day with its entries row
// (credited every period), a sweepstake a week, streak progress, two claimed offers a month and
// a won sweepstake. Today's session and entries row are the last ones.
struct History {
    std::filesystem::path path;
    std::uint32_t session = 0;
    std::uint32_t entriesRow = 0;
    std::string sweepstake;
};

History buildHistory(const std::filesystem::path& folder, int years) {
    History history;
    history.path = folder / ("data-" + std::to_string(years) + "y.db");
    std::filesystem::remove(history.path);
    {
        app::SqliteRepository repository(history.path.wstring(), "0.17.0", "");
        repository.insertPartners({partner()});
        if (repository.registerUser("1000001", "p1").ID != kUser) throw std::runtime_error("no user");
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(history.path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the history");
    const int days = years * 365;
    const std::string last = std::to_string(days - 1);
    exec(db, "BEGIN");
    exec(db, "WITH RECURSIVE w(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM w WHERE n < " + last +
                 " / 7) "
                 "INSERT INTO Sweepstakes (ID, StartDate, EndDate, Reward) SELECT 'sw-' || n, "
                 "datetime('now', 'start of day', '-' || (n * 7 + 6) || ' days'), "
                 "datetime('now', 'start of day', (1 - n * 7) || ' days'), '1000' FROM w ORDER BY n DESC");
    exec(db,
         "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < " + last +
             ") "
             "INSERT INTO Session (StartedAt, ActiveTime, UserId, Archived, Points) SELECT "
             "datetime('now', 'localtime', 'start of day', '-' || n || ' days', '+1 second'), 21600, 1, 0, "
             "36.0 FROM d ORDER BY n DESC");
    exec(db,
         "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt, SessionId) "
         "SELECT 'sw-' || (CAST(julianday(date('now', 'localtime')) - julianday(date(StartedAt)) AS INTEGER) "
         "/ 7), "
         "1, 3600, "
         "StartedAt, ID FROM Session ORDER BY ID");
    exec(db, "WITH RECURSIVE m(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM m WHERE n < " +
                 std::to_string(years * 24 - 1) +
                 ") "
                 "INSERT INTO Offers (Id, Points, UserId) SELECT 'offer-' || n, 250.0, 1 FROM m");
    exec(
        db,
        "UPDATE PowerUpsProgress SET Progress = CASE PowerUpId WHEN 1 THEN 1.0 WHEN 2 THEN 3.0 ELSE 7.0 END, "
        "AccomplishedAt = datetime('now', 'localtime', '-1 day')");
    exec(db, "UPDATE Users SET Points = 123456.5, WonSweepstakeId = 'sw-3' WHERE ID = 1");
    exec(db, "COMMIT");
    history.session = static_cast<std::uint32_t>(scalar(db, "SELECT max(ID) FROM Session"));
    history.entriesRow = static_cast<std::uint32_t>(scalar(db, "SELECT max(ID) FROM Entries"));
    history.sweepstake = "sw-0";
    sqlite3_close(db);
    return history;
}

// What any write costs on this disk: rows changed in a tiny database of its own, committed with
// SQLite's default journal and flushes, as every write of the store is. Each row fills a page of its
// own; every commit also writes the file's first page (its change counter).
class FlushFloor {
  public:
    static constexpr int kRows = 32;

    explicit FlushFloor(const std::filesystem::path& folder) {
        const auto path = folder / "floor.db";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open the floor file");
        exec(db_, "CREATE TABLE IF NOT EXISTS t (x INTEGER, fill BLOB); "
                  "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                      std::to_string(kRows) + ") INSERT INTO t SELECT 0, zeroblob(3000) FROM r");
    }
    ~FlushFloor() { sqlite3_close(db_); }
    FlushFloor(const FlushFloor&) = delete;
    FlushFloor& operator=(const FlushFloor&) = delete;
    sqlite3* connection() const { return db_; }
    // A commit that writes that many pages, the first one among them: one row at least.
    void write(int pages = 2) {
        exec(db_, "UPDATE t SET x = x + 1 WHERE rowid <= " + std::to_string(std::clamp(pages - 1, 1, kRows)));
    }

  private:
    sqlite3* db_ = nullptr;
};

std::unique_ptr<FlushFloor>& floorFile() {
    static std::unique_ptr<FlushFloor> file;
    return file;
}

// Commits of every connection, counted by SQLite's commit hook (installed on each connection).
std::size_t& commits() {
    static std::size_t count = 0;
    return count;
}

int countCommit(void*) {
    ++commits();
    return 0;  // the commit goes on
}

// The connection opened last: the store's, right after it was made.
sqlite3*& lastOpened() {
    static sqlite3* db = nullptr;
    return db;
}

int installCommitCounter(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(db, &countCommit, nullptr);
    lastOpened() = db;
    return SQLITE_OK;
}

// Pages the connection has written to its file so far.
int pagesWritten(sqlite3* db) {
    int current = 0;
    int highest = 0;
    if (db == nullptr || sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0) != SQLITE_OK)
        return 0;
    return current;
}

// The backend as the tick meets it: the current sweepstake, no win, joins and entries taken at once.
class InstantBackend : public http::IClient {
  public:
    std::string getBaseUrl() const override { return "https://127.0.0.1:9"; }
    http::Response get(const std::string& url, http::Headers) override {
        if (url.find("/sweepstakes/promotions") != std::string::npos) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            const nlohmann::json promotions = nlohmann::json::array(
                {{{"id", "sw-0"}, {"title", "1000"}, {"start_ts", now - 6 * 86400}, {"end_ts", now + 86400}}});
            return {200, promotions.dump(), {}, true};
        }
        return {200, "[]", {}, true};
    }
    http::Response post(const std::string&, const std::string&, http::Headers) override {
        return {200, "{}", {}, true};
    }
    void download(const std::string&, const std::wstring&) override {}
};

class InstantTelemetry : public app::IRewardsTelemetry {
  public:
    app::PostAttempt sendPostback(const nlohmann::json&, const std::string&) override {
        return app::PostAttempt{{200, "{}", {}, true}, "https://127.0.0.1:9/telemetry", "{}", "Request failed"};
    }
    void sendExternal(const common::RequestException&) override {}
    void sendDailyPing(nlohmann::json) override {}
};

// The engines of a run over the store, with the user of the history signed in and a session open.
class Engines {
  public:
    explicit Engines(const std::shared_ptr<app::SqliteRepository>& store) {
        const auto telemetry = std::make_shared<InstantTelemetry>();
        outbox_ = std::make_shared<app::Outbox>(store, queue_);
        outbox_->open();
        const app::SweepstakesApiParams params{"https://127.0.0.1:9", "key", "anon", "product", "0.17.0",
                                               "example.test"};
        auto sweepstakes = std::make_unique<app::SweepstakesEngine>(
            app::data::EntriesRate{600, 100},
            std::make_unique<app::SweepstakesApi>(params, std::make_unique<InstantBackend>()), store, telemetry,
            queue_, outbox_, app::systemEngineClock());
        auto points = std::make_shared<app::PointsManager>(
            [](app::AchievementType type) { return app::achievementBaseValue(type).value_or(-1.0); }, store,
            telemetry, outbox_);
        user_->ID = kUser;
        user_->UserName = "1000001";
        user_->PartnerId = "p1";
        user_->Status = 1;
        bonus_ = std::make_unique<app::BonusEngine>(
            store, std::move(sweepstakes), points, nullptr,
            app::BonusEngine::Users{[user = user_] { return user; }, [] { return std::uint32_t{1}; }},
            app::systemEngineClock());
        queue_->drain();
        if (!bonus_->startSession()) throw std::runtime_error("no session for the tick");
        queue_->drain();
    }
    ~Engines() { outbox_->close(); }
    Engines(const Engines&) = delete;
    Engines& operator=(const Engines&) = delete;

    // The page's report of an entries period, and the work it leaves for the main thread.
    void tick() {
        bonus_->onActiveTime(600);
        queue_->drain();
    }

  private:
    std::shared_ptr<bench_support::InlineQueue> queue_ = std::make_shared<bench_support::InlineQueue>();
    std::shared_ptr<app::Outbox> outbox_;
    std::shared_ptr<app::data::UserData> user_ = std::make_shared<app::data::UserData>();
    std::unique_ptr<app::BonusEngine> bonus_;
};

using Call = std::function<void()>;
using Store = std::shared_ptr<app::SqliteRepository>;

struct Operation {
    const char* group;
    const char* name;
    // Makes what the operation needs on the store (untimed) and answers the call to time.
    std::function<Call(const Store&, const History&)> prepare;
    int iterations = 1000;
    // Reads every page once per start (SQLite's check of the file), so it grows with the file:
    // its target is against the check floor at ten years, not the ratio of the histories.
    bool wholeFile = false;
    // Rows it returns, for a call that returns a part of the history that grows with it: its
    // target is its time per row. None: the call's own time.
    std::function<double(int years)> rows = {};
};

// An operation on the store alone.
std::function<Call(const Store&, const History&)> on(
    std::function<void(app::SqliteRepository&, const History&)> call) {
    return [call = std::move(call)](const Store& store, const History& history) -> Call {
        return [call, store, &history] { call(*store, history); };
    };
}

constexpr const char* kTick = "tick  whole tick (bonus engine, entries, outbox delivery)";
constexpr const char* kFloor = "write floor  one row in a tiny file of its own";
constexpr const char* kTickFloor = "tick floor  one commit of the tick's pages in a tiny file of its own";
constexpr const char* kCheckFloor = "check floor  SQLite's own check of the file, plain calls";
// What the program may add to SQLite's check when it opens a file of ten years: the open's median
// over the check floor's.
constexpr double kOpenToCheck = 1.2;

// SQLite's own check of a file as plain sqlite3 calls make it, with the pragma the store's open
// runs: a connection opened, every row of the check read, the connection closed.
void plainCheck(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.string());
    }
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db, app::kIntegrityCheck, -1, &statement, nullptr);
    while (result == SQLITE_OK || result == SQLITE_ROW) result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (result != SQLITE_DONE) throw std::runtime_error("the check of " + path.string() + " failed");
}

int tickPages(const History& history);

std::vector<Operation> operations() {
    using std::chrono::seconds;
    constexpr int kWrites = 200;
    return {
        {"tick", "whole tick (bonus engine, entries, outbox delivery)",
         [](const Store& store, const History&) -> Call {
             auto engines = std::make_shared<Engines>(store);
             return [engines] { engines->tick(); };
         },
         100},
        {"tick", "addSessionActiveTime",
         on([](auto& r, const History& h) { r.addSessionActiveTime(h.session, seconds{600}); }), kWrites},
        {"tick", "addEntries",
         on([](auto& r, const History& h) { r.addEntries(h.entriesRow, 100, h.session); }), kWrites},
        {"tick", "fetchPowerUps (streak)", on([](auto& r, const History&) { r.fetchPowerUps(kUser); })},
        {"tick", "getTotalActiveTimePerDayForLast7Days (streak)",
         on([](auto& r, const History&) { r.getTotalActiveTimePerDayForLast7Days(kUser); })},
        {"tick", "getPartner (point rate)", on([](auto& r, const History&) { r.getPartner("p1"); })},
        {"day", "updatePowerUps",
         [](const Store& store, const History&) -> Call {
             // Changed values each time: a write of the same values leaves no page to flush.
             auto powerUps = std::make_shared<app::data::PowerUpsInfo>(store->fetchPowerUps(kUser));
             return [store, powerUps] {
                 for (auto& [id, record] : *powerUps) record.Progress = record.Progress == 0.0 ? 1.0 : 0.0;
                 store->updatePowerUps(*powerUps);
             };
         },
         kWrites},
        // Start times are unique to the second, and a start takes the next free one within a minute.
        {"day", "createSession", on([](auto& r, const History&) { r.createSession(kUser); }), 50},
        {"day", "createEntries", on([](auto& r, const History& h) { r.createEntries(kUser, h.sweepstake); }),
         kWrites},
        {"outbox", "addOutboxPost and settleOutboxPosts (two commits)", on([](auto& r, const History&) {
             const auto id = r.addOutboxPost(app::Outbox::kEntries, kUser, R"({"entries":100})", "bench-key");
             r.settleOutboxPosts({id}, {});
         }),
         kWrites},
        {"outbox", "setOutboxPostState (refused, then pending)",
         [](const Store& store, const History&) -> Call {
             const auto id = store->addOutboxPost(app::Outbox::kEntries, kUser, R"({"entries":100})", "bench-key");
             return [store, id] {
                 store->setOutboxPostState(id, app::data::OutboxPost::State::Refused);
                 store->setOutboxPostState(id, app::data::OutboxPost::State::Pending);
             };
         },
         kWrites / 2},
        {"outbox", "nextPendingOutboxPost",
         on([](auto& r, const History&) { r.nextPendingOutboxPost(0, app::Outbox::kEntries, {}); })},
        {"outbox", "getOutboxPosts", on([](auto& r, const History&) { r.getOutboxPosts(); })},
        {"page", "getUserEntries (entries)", on([](auto& r, const History&) { r.getUserEntries(kUser); })},
        {"page", "getSweepstake (sweepstakes)",
         on([](auto& r, const History& h) { r.getSweepstake(h.sweepstake); })},
        {"page", "getLastActiveUser (points)", on([](auto& r, const History&) { r.getLastActiveUser(); })},
        {"page", "fetchPowerUps (power-ups)", on([](auto& r, const History&) { r.fetchPowerUps(kUser); })},
        {"page", "getTotalActiveTimePerDayForLast7Days (seven days)",
         on([](auto& r, const History&) { r.getTotalActiveTimePerDayForLast7Days(kUser); })},
        {"page", "getUsers (accounts)", on([](auto& r, const History&) { r.getUsers(); })},
        {"page", "getAllPartners (accounts)",
         on([](auto& r, const History&) { r.getAllPartners(true, true); })},
        {"start", "open, check and migrate",
         [](const Store&, const History& h) -> Call {
             return [&h] {
                 app::SqliteRepository opened(h.path.wstring(), "0.17.0", "0.17.0");
                 benchmark::DoNotOptimize(&opened);
             };
         },
         200, true},
        {"start", "integrity_check alone, its pages cached by an open connection",
         [](const Store&, const History& h) -> Call {
             auto session = std::make_shared<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY, h.path.string());
             return [session] { app::checkIntegrity(*session); };
         },
         200, true},
        {"check floor", "SQLite's own check of the file, plain calls",
         [](const Store&, const History& h) -> Call { return [&h] { plainCheck(h.path); }; }, 200},
        {"write floor", "one row in a tiny file of its own",
         [](const Store&, const History&) -> Call { return [] { floorFile()->write(); }; }, kWrites},
        // After the tick, whose pages it takes.
        {"tick floor", "one commit of the tick's pages in a tiny file of its own",
         [](const Store&, const History& h) -> Call {
             const int pages = tickPages(h);
             return [pages] { floorFile()->write(pages); };
         },
         kWrites},
        {"start", "getLastActiveUser", on([](auto& r, const History&) { r.getLastActiveUser(); })},
        {"start", "getLastUserSession", on([](auto& r, const History&) { r.getLastUserSession(kUser); })},
        {"start", "getSessionsCount", on([](auto& r, const History&) { r.getSessionsCount(); })},
        {"start", "getUsersCount", on([](auto& r, const History&) { r.getUsersCount(); })},
        {"start", "getUserSweepstakes", on([](auto& r, const History&) { r.getUserSweepstakes(kUser); })},
        // Every claim of the history: two a month.
        {"start", "getAllClaimedOffers (every claim, per claim)",
         on([](auto& r, const History&) { r.getAllClaimedOffers(); }), 1000, false,
         [](int years) { return years * 24.0; }},
        {"start", "getDanglingClaimedOffers",
         on([](auto& r, const History&) { r.getDanglingClaimedOffers(); })},
        {"start", "markInterruptedOutboxPosts",
         on([](auto& r, const History&) { r.markInterruptedOutboxPosts(); }), kWrites},
        {"start", "selectSessions (daily report)", on([](auto& r, const History&) {
             r.selectSessions(
                 std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch() -
                                                     std::chrono::hours(24))
                     .count());
         })},
    };
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double commits = 0;  // per call
    double pages = 0;    // written, per call
};

std::map<std::string, bool>& wholeFileOperations() {
    static std::map<std::string, bool> names;
    return names;
}

std::map<std::string, std::map<int, Figures>>& results() {
    static std::map<std::string, std::map<int, Figures>> table;
    return table;
}

std::map<int, History>& histories() {
    static std::map<int, History> built;
    return built;
}

std::map<std::string, std::function<double(int)>>& returnedRows() {
    static std::map<std::string, std::function<double(int)>> rows;
    return rows;
}

// The pages a whole tick wrote on the history, rounded to whole pages.
int tickPages(const History& history) {
    for (const auto& [years, built] : histories()) {
        if (built.path != history.path) continue;
        const auto tick = results().find(kTick);
        if (tick == results().end() || !tick->second.count(years))
            throw std::runtime_error("the tick floor runs after the tick");
        return static_cast<int>(std::lround(tick->second.at(years).pages));
    }
    throw std::runtime_error("no such history");
}

void runOperation(benchmark::State& state, const Operation& operation, int years) {
    const History& history = histories().at(years);
    const auto store = std::make_shared<app::SqliteRepository>(history.path.wstring(), "0.17.0", "0.17.0");
    const bool onFloorFile = std::string(operation.group).find("floor") != std::string::npos;
    sqlite3* const storeConnection = onFloorFile ? floorFile()->connection() : lastOpened();
    const Call call = operation.prepare(store, history);
    std::vector<double> micros;
    const std::size_t commitsBefore = commits();
    const int pagesBefore = pagesWritten(storeConnection);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    Figures figures{bench_support::percentile(micros, 0.5), bench_support::percentile(micros, 0.99),
                    static_cast<double>(commits() - commitsBefore) / static_cast<double>(micros.size()),
                    static_cast<double>(pagesWritten(storeConnection) - pagesBefore) /
                        static_cast<double>(micros.size())};
    state.counters["median_us"] = figures.median;
    state.counters["p99_us"] = figures.p99;
    state.counters["commits"] = figures.commits;
    const std::string name = std::string(operation.group) + "  " + operation.name;
    results()[name][years] = figures;
    wholeFileOperations()[name] = operation.wholeFile;
    if (operation.rows) returnedRows()[name] = operation.rows;
}

// True when every target is met.
bool printTable() {
    // The names' column as wide as the longest, so the figures stand in columns.
    int width = 0;
    for (const auto& [name, byYears] : results()) width = std::max(width, static_cast<int>(name.size()));
    std::printf("\n%-*s %21s %21s %7s %7s %7s %8s %6s\n", width, "operation", "1 year median / p99",
                "10 years median / p99", "10y/1y", "/floor", "/check", "commits", "pages");
    bool allMet = true;
    for (const auto& [name, byYears] : results()) {
        const auto one = byYears.find(1);
        const auto ten = byYears.find(10);
        if (one == byYears.end() || ten == byYears.end()) continue;
        // Per row returned, for a call that returns a part of the history.
        const auto rows = returnedRows().find(name);
        const double ratio = rows == returnedRows().end()
                                 ? ten->second.median / one->second.median
                                 : (ten->second.median / rows->second(10)) / (one->second.median / rows->second(1));
        // The tick against the commit of its own pages, the rest against the one-row write.
        const auto floor = results().find(name == kTick ? kTickFloor : kFloor);
        double toFloor = 0;
        if (floor != results().end()) {
            const double floorMedian = (floor->second.at(1).median + floor->second.at(10).median) / 2;
            toFloor = std::max(one->second.median, ten->second.median) / floorMedian;
        }
        const bool wholeFile = wholeFileOperations()[name];
        const auto check = results().find(kCheckFloor);
        const double toCheck =
            wholeFile && check != results().end() ? ten->second.median / check->second.at(10).median : NAN;
        const char* verdict = "floor";
        if (name != kFloor && name != kTickFloor && name != kCheckFloor) {
            bool met = wholeFile ? toCheck <= kOpenToCheck : ratio <= 1.5;
            if (name == kTick) met = met && toFloor <= 1.5;
            allMet = allMet && met;
            verdict = met ? "ok" : "OVER";
        }
        char checkText[16] = "-";
        if (!std::isnan(toCheck)) std::snprintf(checkText, sizeof checkText, "%.2f", toCheck);
        std::printf("%-*s %9.1f / %7.1f us %9.1f / %7.1f us %7.2f %7.2f %7s %8.1f %6.1f  %s\n", width,
                    name.c_str(), one->second.median, one->second.p99, ten->second.median, ten->second.p99, ratio,
                    toFloor, checkText, ten->second.commits, ten->second.pages, verdict);
    }
    std::printf(
        "floors, measured in the same run: the write floor (what any commit of one row costs on this "
        "disk), the tick floor (one commit of as many pages as the whole tick writes, in the same tiny "
        "file: what committing the tick's rows costs, whatever the program does around it) and the "
        "check floor (SQLite's own %s of the same file, run with plain sqlite3 calls: open, check, "
        "close); /floor is against the tick floor for the whole tick and the write floor for the rest; "
        "pages: written to the file per call at ten years\n"
        "targets: the whole tick at most 1.5 x the tick floor (its larger median against the floor's); "
        "ten years at most 1.5 x one year (median; per row returned for a call that returns a part of "
        "the history, as every claimed offer), for every operation but those that read the whole "
        "file once per start; those at most %.2f x the check floor at ten years (median; /check), so "
        "what misses it is cost the program adds to SQLite's check: %s\n",
        app::kIntegrityCheck, kOpenToCheck, allMet ? "met" : "NOT met");
    return allMet;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Failures of the store are records; none is expected here, and none may slow the figures.
    platform::log::setMaxSeverity(platform::log::Severity::error);
    char folderTemplate[] = "/tmp/orbelin-store-bench-XXXXXX";
    const char* made = ::mkdtemp(folderTemplate);
    if (made == nullptr) {
        std::perror("orbelin-store-bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path folder(made);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&installCommitCounter));
    int status = 0;
    try {
        for (const int years : kYears) histories().emplace(years, buildHistory(folder, years));
        floorFile() = std::make_unique<FlushFloor>(folder);
        for (const auto& operation : operations()) {
            for (const int years : kYears) {
                const std::string name = std::string(operation.group) + "/" + operation.name + "/" +
                                         std::to_string(years) + (years == 1 ? "year" : "years");
                auto* registered = benchmark::RegisterBenchmark(
                    name.c_str(),
                    [operation, years](benchmark::State& state) { runOperation(state, operation, years); });
                registered->Unit(benchmark::kMicrosecond)->Iterations(operation.iterations);
            }
        }
        benchmark::RunSpecifiedBenchmarks();
        // A missed target is the run's result, as in the other benches.
        if (!printTable()) status = 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbelin-store-bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    floorFile().reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
