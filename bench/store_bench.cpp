// Time of every store operation the program runs in an activity tick, for a page summary and at
// start-up, on databases holding one year and ten years of one user's history:
//   orbelin-store-bench [Google Benchmark options]
// Each call is timed on its own; the table at the end gives the median and the 99th percentile per
// operation and history, against the targets (under 2 ms with one year; ten years at most 1.5 times
// one year).
#include "app/core/SqliteRepository.h"
#include "app/core/data/Partner.h"
#include "platform/log/Log.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// What any write costs on this disk: one row changed in a tiny database of its own, committed with
// SQLite's default journal and flushes, as every write of the store is.
class FlushFloor {
  public:
    explicit FlushFloor(const std::filesystem::path& folder) {
        const auto path = folder / "floor.db";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open the floor file");
        exec(db_, "CREATE TABLE IF NOT EXISTS t (x INTEGER); INSERT INTO t VALUES (0)");
    }
    ~FlushFloor() { sqlite3_close(db_); }
    FlushFloor(const FlushFloor&) = delete;
    FlushFloor& operator=(const FlushFloor&) = delete;
    void write() { exec(db_, "UPDATE t SET x = x + 1"); }

  private:
    sqlite3* db_ = nullptr;
};

std::unique_ptr<FlushFloor>& floorFile() {
    static std::unique_ptr<FlushFloor> file;
    return file;
}

struct Operation {
    const char* group;
    const char* name;
    std::function<void(app::SqliteRepository&, const History&)> call;
    bool opens = false;  // times the open itself
};

std::vector<Operation> operations() {
    using std::chrono::seconds;
    return {
        {"tick", "addSessionActiveTime",
         [](auto& r, const History& h) { r.addSessionActiveTime(h.session, seconds{600}); }},
        {"tick", "addEntries", [](auto& r, const History& h) { r.addEntries(h.entriesRow, 100, h.session); }},
        {"tick", "fetchPowerUps (streak)", [](auto& r, const History&) { r.fetchPowerUps(kUser); }},
        {"tick", "getTotalActiveTimePerDayForLast7Days (streak)",
         [](auto& r, const History&) { r.getTotalActiveTimePerDayForLast7Days(kUser); }},
        {"tick", "getPartner (point rate)", [](auto& r, const History&) { r.getPartner("p1"); }},
        {"page", "getUserEntries (entries)", [](auto& r, const History&) { r.getUserEntries(kUser); }},
        {"page", "getSweepstake (sweepstakes)",
         [](auto& r, const History& h) { r.getSweepstake(h.sweepstake); }},
        {"page", "getLastActiveUser (points)", [](auto& r, const History&) { r.getLastActiveUser(); }},
        {"page", "fetchPowerUps (power-ups)", [](auto& r, const History&) { r.fetchPowerUps(kUser); }},
        {"page", "getTotalActiveTimePerDayForLast7Days (seven days)",
         [](auto& r, const History&) { r.getTotalActiveTimePerDayForLast7Days(kUser); }},
        {"page", "getUsers (accounts)", [](auto& r, const History&) { r.getUsers(); }},
        {"page", "getAllPartners (accounts)", [](auto& r, const History&) { r.getAllPartners(true, true); }},
        {"start", "open and migrate", [](auto&, const History&) {}, true},
        {"write floor", "one row in a tiny file of its own",
         [](auto&, const History&) { floorFile()->write(); }},
        {"start", "getLastActiveUser", [](auto& r, const History&) { r.getLastActiveUser(); }},
        {"start", "getLastUserSession", [](auto& r, const History&) { r.getLastUserSession(kUser); }},
        {"start", "getSessionsCount", [](auto& r, const History&) { r.getSessionsCount(); }},
        {"start", "getUsersCount", [](auto& r, const History&) { r.getUsersCount(); }},
        {"start", "getUserSweepstakes", [](auto& r, const History&) { r.getUserSweepstakes(kUser); }},
        {"start", "getAllClaimedOffers", [](auto& r, const History&) { r.getAllClaimedOffers(); }},
        {"start", "getDanglingClaimedOffers", [](auto& r, const History&) { r.getDanglingClaimedOffers(); }},
        {"start", "selectSessions (daily report)",
         [](auto& r, const History&) {
             r.selectSessions(
                 std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch() -
                                                     std::chrono::hours(24))
                     .count());
         }},
    };
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

std::map<std::string, std::map<int, Figures>>& results() {
    static std::map<std::string, std::map<int, Figures>> table;
    return table;
}

std::map<int, History>& histories() {
    static std::map<int, History> built;
    return built;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void runOperation(benchmark::State& state, const Operation& operation, int years) {
    const History& history = histories().at(years);
    std::unique_ptr<app::SqliteRepository> repository;
    if (!operation.opens)
        repository = std::make_unique<app::SqliteRepository>(history.path.wstring(), "0.17.0", "0.17.0");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (operation.opens) {
            app::SqliteRepository opened(history.path.wstring(), "0.17.0", "0.17.0");
            benchmark::DoNotOptimize(&opened);
        } else {
            operation.call(*repository, history);
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    Figures figures{percentile(micros, 0.5), percentile(micros, 0.99)};
    state.counters["median_us"] = figures.median;
    state.counters["p99_us"] = figures.p99;
    results()[std::string(operation.group) + "  " + operation.name][years] = figures;
}

void printTable() {
    std::printf("\n%-58s %21s %21s %7s\n", "operation", "1 year median / p99", "10 years median / p99",
                "ratio");
    bool allMet = true;
    for (const auto& [name, byYears] : results()) {
        const auto one = byYears.find(1);
        const auto ten = byYears.find(10);
        if (one == byYears.end() || ten == byYears.end()) continue;
        const double ratio = ten->second.median / one->second.median;
        const bool met = one->second.median < 2000 && one->second.p99 < 2000 && ratio <= 1.5;
        allMet = allMet && met;
        std::printf("%-58s %9.1f / %7.1f us %9.1f / %7.1f us %7.2f  %s\n", name.c_str(), one->second.median,
                    one->second.p99, ten->second.median, ten->second.p99, ratio, met ? "ok" : "OVER");
    }
    std::printf(
        "targets: under 2000 us at one year (median and p99), ten years at most 1.5 x one year (median): "
        "%s\n",
        allMet ? "met" : "NOT met");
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
                registered->Unit(benchmark::kMicrosecond)->Iterations(operation.opens ? 200 : 1000);
            }
        }
        benchmark::RunSpecifiedBenchmarks();
        printTable();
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
