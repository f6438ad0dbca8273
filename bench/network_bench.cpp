// What the user waits for while the backend is slow: the real program (the end-to-end build, aimed
// at the stand-in backend) with every backend route answering after a delay, on the current display:
//   orbelin-network-bench [--delay-ms N] [--calls N]
// N ms of delay on every route (default 60000); N calls of each page call measured (default 20).
#include "tests/e2e/Launcher.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void figure(const char* name, double value, const char* unit, double target) {
    std::printf("%-44s %10.3f %-3s target < %.3f %s  %s\n", name, value, unit, target, unit,
                value < target ? "ok" : "OVER");
}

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

}  // namespace

int main(int argc, char** argv) {
    int delayMs = 60000;
    int calls = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--delay-ms") delayMs = std::max(0, value);
        if (option == "--calls") calls = std::max(1, value);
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
        std::map<std::string, std::vector<double>> times;
        std::vector<double> all;
        for (int round = 0; round < calls; ++round) {
            for (const auto& [name, call] : kinds) {
                // Two users in turn: each sign-in signs one out and the other in, with a new session.
                const std::string expression =
                    call.empty() ? logIn(round % 2 ? "424242" : "777777", partnerId) : call;
                const double seconds = pageCall(program, expression);
                if (seconds < 0) throw std::runtime_error("page call failed: " + expression);
                times[name].push_back(seconds);
                all.push_back(seconds);
            }
        }
        const auto quitting = std::chrono::steady_clock::now();
        program.chooseFromMenu("Quit Orbelin");
        if (!program.wait(120s)) throw std::runtime_error("the program did not end");
        const double exited = since(quitting);
        home.showLog(false);  // with ORBELIN_E2E_SHOW_LOG: the program's account of its exit

        std::printf("orbelin-network-bench: %s, every route delayed %d ms, %d calls of each kind\n",
                    ORBELIN_BENCH_PROGRAM, delayMs, calls);
        figure("start to popover shown", shown, "s", 2.0);
        std::sort(all.begin(), all.end());
        figure("page call, median (all kinds)", all[all.size() / 2] * 1000, "ms", 100);
        figure("page call, slowest (all kinds)", all.back() * 1000, "ms", 100);
        for (auto& [name, list] : times) {
            std::sort(list.begin(), list.end());
            std::printf("  %-42s median %8.3f ms, slowest %8.3f ms\n", name.c_str(),
                        list[list.size() / 2] * 1000, list.back() * 1000);
        }
        std::printf("%-44s %10.3f s\n", "Quit to exit", exited);
    } catch (const std::exception& e) {
        std::cerr << "orbelin-network-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
