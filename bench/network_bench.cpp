// What the user waits for while the backend is slow: the real program (the end-to-end build, aimed
// at the stand-in backend) with every backend route answering after a delay, on the current display;
// then what reaches a backend that drops one entries post in three after applying it:
//   orbelin-network-bench [--delay-ms N] [--calls N] [--drop-ticks N]
// N ms of delay on every route (default 60000); N calls of each page call measured (default 20);
// N ticks made against the dropping backend (default 30). Exit status 0 when every target is met,
// 3 when one is missed.
#include "bench/NetworkReport.h"
#include "tests/e2e/Launcher.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The time the page waits for one call, measured in the page; negative when it failed.
double pageCall(const e2e::Program& program, const std::string& call) {
    const json answer = program.eval("popover.html", "(function () { var t = performance.now(); " + call +
                                                         "; return (performance.now() - t) / 1000; })()");
    const json value = answer.value("value", json());
    return answer.value("ok", false) && value.is_number() ? value.get<double>() : -1.0;
}

// A partner whose sign-in takes digits.
std::string digitsPartner(const e2e::Program& program) {
    const json partners =
        json::parse(program.eval("popover.html", "external.getPartners()").value("value", "[]"));
    std::string partnerId;
    for (const auto& partner : partners)
        if (partner.dump().find("[[:digit:]]+") != std::string::npos || partnerId.empty())
            partnerId = partner.value("id", std::string());
    return partnerId;
}

std::string logIn(const std::string& user, const std::string& partnerId) {
    return "external.logIn(" + json(user).dump() + ", " + json(partnerId).dump() + ")";
}

// The entries the program stored (read-only, beside the running program).
double localEntries(const e2e::Home& home) {
    double total = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(home.find("data.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(DailyEntries), 0) FROM Entries", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            total = sqlite3_column_double(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return total;
}

double backendEntries(const e2e::Backend& backend) {
    double total = 0;
    for (const auto& entry : backend.state().value("entries", json::array()))
        total += entry.value("points", 0.0);
    return total;
}

// Ticks against a backend that applies one entries post in three and then drops its connection.
void dropsPhase(const e2e::Backend& backend, const e2e::Home& home, int ticks, const std::string& tick,
                bench::NetworkFigures& figures) {
    json steps = json::array();
    for (int i = 0; i < ticks * 6; ++i) {
        json step = {{"route", "/sweepstakes/add-entries"}, {"times", 1}};
        if (i % 3 == 0) {
            step["apply"] = true;
            step["drop"] = true;
        }
        steps.push_back(step);
    }
    backend.clearScript();
    backend.script(steps);
    const std::size_t requestsBefore = backend.requests("/sweepstakes/add-entries").size();
    e2e::Program program(home);
    if (!program.waitShown("popover.html", 60s)) throw std::runtime_error("no popover shown");
    for (int i = 0; i < ticks; ++i) {
        if (pageCall(program, tick) < 0) throw std::runtime_error("tick failed");
        std::this_thread::sleep_for(100ms);
    }
    // Everything the home earned, in every phase, is to reach the backend.
    e2e::waitUntil([&] { return backendEntries(backend) >= localEntries(home); }, 120s, 250ms);
    program.chooseFromMenu("Quit Orbelin");
    if (!program.wait(120s)) throw std::runtime_error("the program did not end");
    backend.clearScript();

    figures.dropTicks = ticks;
    figures.earned = localEntries(home);
    figures.arrived = backendEntries(backend);
    // Attempts beyond the first of a key: each came after a drop, so a backend that ignored the key
    // would have applied every one of them again.
    std::map<std::string, int> attempts;
    const json requests = backend.requests("/sweepstakes/add-entries");
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        const json headers = requests[i].value("headers", json::object());
        ++attempts[headers.value("idempotency-key", std::string("none ") + std::to_string(i))];
    }
    figures.posts = attempts.size();
    for (const auto& [key, count] : attempts) figures.sentAgain += count - 1;
}

}  // namespace

int main(int argc, char** argv) {
    int delayMs = 60000;
    int calls = 20;
    int dropTicks = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--delay-ms") delayMs = std::max(0, value);
        if (option == "--calls") calls = std::max(1, value);
        if (option == "--drop-ticks") dropTicks = std::max(1, value);
    }
    if (!std::getenv("DISPLAY")) {
        std::cerr << "orbelin-network-bench: no DISPLAY (xvfb-run -a dbus-run-session gives one)\n";
        return 2;
    }
    try {
        e2e::Backend backend;
        e2e::Home home;
        // A signed-in user who took part in the running sweepstake, as on any later day.
        e2e::completeFirstRun(home, [](e2e::Program& first) {
            first.eval("popover.html", logIn("424242", digitsPartner(first)) + ", true");
            std::this_thread::sleep_for(2s);
        });

        backend.script({{"route", "/*"}, {"delayMs", delayMs}});
        const auto started = std::chrono::steady_clock::now();
        e2e::Program program(home);
        const auto since = [](std::chrono::steady_clock::time_point from) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        };
        if (!e2e::waitUntil([&] { return program.pageShown("popover.html"); }, 300s, 10ms))
            throw std::runtime_error("no popover shown");
        const double shown = since(started);
        const std::string partnerId = digitsPartner(program);

        const std::string tick =
            "external.handleIntervalElapsed(" + std::to_string(ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS) + ")";
        const std::vector<std::pair<std::string, std::string>> kinds{
            {"tick", tick},
            {"tickets summary", "external.fetchTicketsSummary()"},
            {"sweepstakes summary", "external.fetchSweepstakesSummary()"},
            {"points summary", "external.fetchPointsSummary()"},
            {"power-ups", "external.getPowerUpsInfo()"},
            {"sign-in", ""},
        };
        bench::NetworkFigures figures;
        for (int round = 0; round < calls; ++round) {
            for (const auto& [name, call] : kinds) {
                // Two users in turn: each sign-in signs one out and the other in, with a new session.
                const std::string expression =
                    call.empty() ? logIn(round % 2 ? "424242" : "777777", partnerId) : call;
                const double seconds = pageCall(program, expression);
                if (seconds < 0) throw std::runtime_error("page call failed: " + expression);
                figures.calls[name].push_back(seconds);
            }
        }
        figures.shown = shown;
        const auto quitting = std::chrono::steady_clock::now();
        program.chooseFromMenu("Quit Orbelin");
        if (!program.wait(120s)) throw std::runtime_error("the program did not end");
        figures.exited = since(quitting);
        home.showLog(false);  // with ORBELIN_E2E_SHOW_LOG: the program's account of its exit

        dropsPhase(backend, home, dropTicks, tick, figures);
        std::printf("orbelin-network-bench: %s, every route delayed %d ms, %d calls of each kind\n",
                    ORBELIN_BENCH_PROGRAM, delayMs, calls);
        return bench::reportNetwork(stdout, figures);
    } catch (const std::exception& e) {
        std::cerr << "orbelin-network-bench: " << e.what() << "\n";
        return 1;
    }
}
