// Time of the outbox's work on the main thread while its backlog waits for a route in trouble (the
// entries route answering 503, so held), with 10 and with 10,000 posts waiting:
//   orbelin-outbox-bench [Google Benchmark options]
// - round: a wake-up of the outbox, which chooses the next post to send and finds the route held;
// - tick: a tick's transaction (the session's time and its entries post, one commit), then the
//   outbox's round after it.
// Each call is timed on its own, the backlogs in turn; the table at the end gives the median and
// the 99th percentile per figure and backlog. Target: with 10,000 waiting, at most 1.5 times the figure with 10 (median).
// A tick's post is taken out again after it is timed, so the backlog stays what it is.
#include "app/core/Outbox.h"
#include "app/core/SqliteRepository.h"
#include "bench/InlineQueue.h"
#include "bench/Percentile.h"
#include "platform/log/Log.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr int kBacklogs[] = {10, 10000};
constexpr double kTarget = 1.5;

app::PostAttempt unavailable(const nlohmann::json&, const std::string&) {
    return app::PostAttempt{{503, "down", {}, true}, "https://127.0.0.1:9/sweepstakes/add-entries", "{}",
                            "Request error"};
}

// A store with that many entries posts waiting, the outbox over it open, its route held by a 503.
class Backlog {
  public:
    Backlog(const std::filesystem::path& folder, int waiting) {
        const auto path = folder / ("outbox-" + std::to_string(waiting) + ".db");
        std::filesystem::remove(path);
        store_ = std::make_shared<app::SqliteRepository>(path.wstring(), "0.17.0", "");
        session_ = store_->createSession(kUser);
        if (session_ == 0) throw std::runtime_error("no session");
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the store");
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(waiting) +
            ") INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) "
            "SELECT 'entries', 1, '{\"userName\":\"1000001\",\"points\":100}', 0, datetime('now'), "
            "'bench-key-' || i FROM n";
        char* error = nullptr;
        const int result = sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &error);
        sqlite3_free(error);
        sqlite3_close(db);
        if (result != SQLITE_OK) throw std::runtime_error("cannot fill the outbox");
        outbox_ = std::make_shared<app::Outbox>(store_, queue_);
        outbox_->setSender(app::Outbox::kEntries, unavailable);
        outbox_->open();
        // The first round sends the oldest post, which the route answers 503: the route is held.
        queue_->drain();
        round();
        last_ = lastId();
    }
    ~Backlog() { outbox_->close(); }
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    void round() {
        outbox_->deliver();
        queue_->drain();
    }
    void tick() {
        store_->atomically([&] {
            return store_->addSessionActiveTime(session_, std::chrono::seconds(600)).count() > 0 &&
                   outbox_->add(app::Outbox::kEntries, kUser, {{"userName", "1000001"}, {"points", 100}});
        });
        round();
    }
    // Untimed: the tick's post leaves the store again.
    void untick() {
        for (const auto& post : store_->getOutboxPosts())
            if (post.ID > last_) store_->removeOutboxPost(post.ID);
    }

  private:
    std::int64_t lastId() {
        std::int64_t last = 0;
        for (const auto& post : store_->getOutboxPosts()) last = std::max(last, post.ID);
        return last;
    }

    std::shared_ptr<app::SqliteRepository> store_;
    std::shared_ptr<bench_support::InlineQueue> queue_ = std::make_shared<bench_support::InlineQueue>();
    std::shared_ptr<app::Outbox> outbox_;
    std::uint32_t session_ = 0;
    std::int64_t last_ = 0;
};

struct Figures {
    double median = 0;
    double p99 = 0;
};

std::map<std::string, std::map<int, Figures>>& results() {
    static std::map<std::string, std::map<int, Figures>> table;
    return table;
}

std::map<int, std::unique_ptr<Backlog>>& backlogs() {
    static std::map<int, std::unique_ptr<Backlog>> made;
    return made;
}

struct Figure {
    const char* name;
    std::function<void(Backlog&)> call;
    std::function<void(Backlog&)> after;
};

const Figure kFigures[] = {
    {"round  a wake-up's choice of the next post, the route held", [](Backlog& b) { b.round(); }, {}},
    {"tick   a tick's transaction with its post, then its round", [](Backlog& b) { b.tick(); },
     [](Backlog& b) { b.untick(); }},
};

// Each iteration times one call on every backlog in turn, so that what else the machine does
// weighs on all of them alike.
void run(benchmark::State& state, const Figure& figure) {
    std::map<int, std::vector<double>> micros;
    for (auto _ : state) {
        for (const int waiting : kBacklogs) {
            Backlog& backlog = *backlogs().at(waiting);
            const auto start = std::chrono::steady_clock::now();
            figure.call(backlog);
            micros[waiting].push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (figure.after) {
                state.PauseTiming();
                figure.after(backlog);
                state.ResumeTiming();
            }
        }
    }
    for (const auto& [waiting, times] : micros) {
        const Figures figures{bench_support::percentile(times, 0.5), bench_support::percentile(times, 0.99)};
        state.counters["median_us_" + std::to_string(waiting)] = figures.median;
        results()[figure.name][waiting] = figures;
    }
}

// True when every target is met.
bool printTable() {
    std::printf("\n%-60s %22s %22s %9s\n", "figure", "10 waiting median/p99", "10,000 median/p99", "ratio");
    bool allMet = true;
    for (const auto& [name, byBacklog] : results()) {
        const auto few = byBacklog.find(10);
        const auto many = byBacklog.find(10000);
        if (few == byBacklog.end() || many == byBacklog.end()) continue;
        const double ratio = many->second.median / few->second.median;
        const bool met = ratio <= kTarget;
        allMet = allMet && met;
        std::printf("%-60s %9.1f / %8.1f us %9.1f / %8.1f us %9.2f  %s\n", name.c_str(), few->second.median,
                    few->second.p99, many->second.median, many->second.p99, ratio, met ? "ok" : "OVER");
    }
    std::printf("target: with 10,000 posts waiting at most %.1f x the figure with 10 (median): %s\n", kTarget,
                allMet ? "met" : "NOT met");
    return allMet;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The route's refusals are records; none may slow the figures.
    platform::log::setMaxSeverity(platform::log::Severity::error);
    char folderTemplate[] = "/tmp/orbelin-outbox-bench-XXXXXX";
    const char* made = ::mkdtemp(folderTemplate);
    if (made == nullptr) {
        std::perror("orbelin-outbox-bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path folder(made);
    int status = 0;
    try {
        for (const int waiting : kBacklogs) backlogs()[waiting] = std::make_unique<Backlog>(folder, waiting);
        for (const auto& figure : kFigures) {
            const std::string name = std::string(figure.name).substr(0, 5);
            auto* registered = benchmark::RegisterBenchmark(
                name.c_str(), [&figure](benchmark::State& state) { run(state, figure); });
            registered->Unit(benchmark::kMicrosecond)->Iterations(200);
        }
        benchmark::RunSpecifiedBenchmarks();
        // A missed target is the run's result, as in the other benches.
        if (!printTable()) status = 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbelin-outbox-bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    backlogs().clear();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
