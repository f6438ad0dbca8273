// Start-up time, memory and idle CPU of the real program (the end-to-end build, aimed at the
// stand-in backend), in a temporary home on the current display:
//   orbelin-bench [--seconds N]     N seconds of idle measurement while hidden (default 60)
#include "tests/e2e/Launcher.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

void figure(const char* name, double value, const char* unit, double target) {
    std::printf("%-34s %10.2f %-3s target < %.2f %s  %s\n", name, value, unit, target, unit,
                value < target ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::getenv("DISPLAY")) {
        std::cerr << "orbelin-bench: no DISPLAY (run it under xvfb-run -a dbus-run-session)\n";
        return 2;
    }
    try {
        e2e::Backend backend;
        e2e::Home home;
        // The first run (onboarding) is not what a user starts every day: finish it first.
        {
            e2e::Program first(home);
            if (!first.waitShown("onboarding.html", 60s)) throw std::runtime_error("no onboarding shown");
            first.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
            if (!first.waitShown("popover.html", 60s)) throw std::runtime_error("no popover after onboarding");
            first.chooseFromMenu("Quit Orbelin");
            if (first.wait(30s) != 0) throw std::runtime_error("first run did not quit");
        }

        const auto started = std::chrono::steady_clock::now();
        e2e::Program program(home);
        const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
        // Start-up work (settings, backend requests, database) ends when the page window exists.
        if (!e2e::waitUntil([&] { return program.window("popover.html").is_object(); }, 60s, 10ms))
            throw std::runtime_error("no popover window");
        const double windowSeconds = since();
        if (!e2e::waitUntil([&] { return program.pageShown("popover.html"); }, 60s, 10ms))
            throw std::runtime_error("no popover shown");
        const double startSeconds = since();

        // Let the page finish its first work before memory is read.
        std::this_thread::sleep_for(3s);
        const double programMb = e2e::residentKb(program.pid()) / 1024.0;
        const double programPssMb = e2e::proportionalKb(program.pid()) / 1024.0;
        double webMb = 0;
        double webPssMb = 0;
        const auto helpers = e2e::descendants(program.pid());
        for (const auto& [pid, name] : helpers) {
            webMb += e2e::residentKb(pid) / 1024.0;
            webPssMb += e2e::proportionalKb(pid) / 1024.0;
        }

        if (!program.chooseFromMenu("Minimize to System Tray"))
            throw std::runtime_error("could not hide the popover: " + program.windows().dump());
        e2e::waitUntil([&] { return !program.pageShown("popover.html"); }, 5s);
        std::this_thread::sleep_for(1s);
        const long programBefore = e2e::cpuTicks(program.pid());
        long helpersBefore = 0;
        for (const auto& [pid, name] : helpers) helpersBefore += e2e::cpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long programTicks = e2e::cpuTicks(program.pid()) - programBefore;
        long helperTicks = -helpersBefore;
        for (const auto& [pid, name] : helpers) helperTicks += e2e::cpuTicks(pid);
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));

        std::printf("orbelin-bench: %s, idle %d s\n", ORBELIN_BENCH_PROGRAM, seconds);
        std::printf("%-34s %10.2f s\n", "start to popover window created", windowSeconds);
        figure("start to popover shown", startSeconds, "s", 1.5);
        figure("program resident memory (RSS)", programMb, "MB", 60);
        std::printf("%-34s %10.2f MB\n", "program proportional memory (PSS)", programPssMb);
        std::printf("%-34s %10.2f MB  (", "web processes RSS", webMb);
        for (const auto& [pid, name] : helpers) std::printf(" %s", name.c_str());
        std::printf(" )\n%-34s %10.2f MB\n", "web processes PSS", webPssMb);
        figure("program idle CPU (hidden)", 100.0 * programTicks / tick / seconds, "%", 0.5);
        std::printf("%-34s %10.2f %%\n", "web processes idle CPU (hidden)", 100.0 * helperTicks / tick / seconds);

        program.chooseFromMenu("Quit Orbelin");
        program.wait(30s);
    } catch (const std::exception& e) {
        std::cerr << "orbelin-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
