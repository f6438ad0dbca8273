// What the real program (the end-to-end build, aimed at the stand-in backend) costs, beside what
// its own page costs, measured in the same run on the current display:
//   page:  the floor's view showing the program's own popover page from files, without the
//          program's bridge, in a process that has loaded and set up the libraries the program
//          runs on (orbelin-bench-floor page): what the page and those libraries cost (its scripts,
//          document and images). The start, memory and idle targets are against it (idle: the
//          page hidden, in the same stretch of time as the program), so its ratios show what the
//          program itself adds
//   floor: a GTK window with one web view showing a small static page, with the program's web
//          settings (orbelin-bench-floor webview), for information
//   plain: a GTK window with a label (orbelin-bench-floor label), for information
// The first run (the popover after the onboarding) is read beside a plain start of the program.
//
//   orbelin-bench [--seconds N] [--starts K] [--periods P] [--threads]
//     --seconds N   idle measurement while hidden, the four side by side (default 60)
//     --starts K    starts of the program, its page and the floor, alternating; the medians count (default 3)
//     --periods P   entries periods the signed-in program spends hidden, standing in for an hour and
//                   more of them (default 10; the test build's period is short)
//     --threads     the threads that woke most while hidden, per process
//
// Starts are timed one process at a time. Memory and idle time are measured with the processes
// running side by side: proportional memory divides shared pages among all their users, the machine's
// other processes included, so only figures read at the same moment compare.
#include "bench/StartupReport.h"
#include "tests/e2e/Launcher.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Beside its page: start to the page shown and total memory.
constexpr double kPageRatio = 1.05;
// The popover after the first run's onboarding beside the popover of a plain start.
constexpr double kFirstRunRatio = 1.05;
// Hidden: CPU at most this much over its page's (percent of one core), and wake-ups.
constexpr double kIdleMarginPercent = 0.02;
constexpr double kWakeUpsPerSecond = 5;
// The entries period of the program as users run it.
constexpr double kReleasePeriodSeconds = 600;

struct Options {
    int seconds = 60;
    int starts = 3;
    int periods = 10;
    bool threads = false;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> pids{root};
    for (const auto& [pid, name] : e2e::descendants(root)) pids.push_back(pid);
    return pids;
}

// Proportional and resident memory of a process and of its helpers (web, network, sandbox).
struct Memory {
    double uiPss = 0, helpersPss = 0, uiRss = 0, helpersRss = 0, uiAnon = 0, helpersAnon = 0;
    std::vector<std::string> helpers;
    double totalPss() const { return uiPss + helpersPss; }
    double totalAnon() const { return uiAnon + helpersAnon; }
};

Memory memoryOf(pid_t root) {
    const auto mb = [](long kb) { return static_cast<double>(kb) / 1024; };
    Memory memory;
    memory.uiPss = mb(e2e::proportionalKb(root));
    memory.uiRss = mb(e2e::residentKb(root));
    memory.uiAnon = mb(e2e::rollupKb(root, "Pss_Anon"));
    for (const auto& [pid, name] : e2e::descendants(root)) {
        memory.helpersPss += mb(e2e::proportionalKb(pid));
        memory.helpersRss += mb(e2e::residentKb(pid));
        memory.helpersAnon += mb(e2e::rollupKb(pid, "Pss_Anon"));
        memory.helpers.push_back(name);
    }
    return memory;
}

// Memory of several process trees read together, three times a second apart; the middle reading
// of each tree's total counts.
std::vector<Memory> memoryTogether(const std::vector<pid_t>& roots) {
    std::vector<std::vector<Memory>> readings(roots.size());
    for (int round = 0; round < 3; ++round) {
        if (round > 0) std::this_thread::sleep_for(1s);
        for (std::size_t i = 0; i < roots.size(); ++i) readings[i].push_back(memoryOf(roots[i]));
    }
    std::vector<Memory> result;
    for (auto& tree : readings) {
        std::sort(tree.begin(), tree.end(),
                  [](const Memory& a, const Memory& b) { return a.totalPss() < b.totalPss(); });
        result.push_back(tree[1]);
    }
    return result;
}

// CPU time and wake-ups of a process tree over a stretch of time. Threads are read again at each
// poll, so a thread born meanwhile counts whole and one that ends keeps what it had last.
class Meter {
  public:
    explicit Meter(pid_t root) : root_(root), start_(Clock::now()) {
        for (pid_t pid : tree(root)) {
            for (const auto& thread : e2e::threadStats(pid))
                threads_[thread.tid] = Thread{pid, thread, thread};
        }
    }

    void poll() {
        for (pid_t pid : tree(root_)) {
            for (const auto& thread : e2e::threadStats(pid)) {
                auto it = threads_.find(thread.tid);
                if (it == threads_.end())
                    threads_[thread.tid] = Thread{pid, e2e::ThreadStat{thread.tid, thread.name}, thread};
                else
                    it->second.last = thread;
            }
        }
    }

    double seconds() const { return secondsSince(start_); }

    // Percent of one core: the process given, or the whole tree. From the threads' own run times
    // (nanoseconds): the processes' clock ticks are too coarse for a few milliseconds a minute.
    double cpuPercent(pid_t only = 0) const {
        long long ns = 0;
        for (const auto& [tid, thread] : threads_)
            if (!only || thread.pid == only) ns += thread.last.cpuNs - thread.first.cpuNs;
        return 100.0 * static_cast<double>(ns) / 1e9 / seconds();
    }

    double wakeUps(pid_t only = 0) const {
        long switches = 0;
        for (const auto& [tid, thread] : threads_)
            if (!only || thread.pid == only)
                switches += thread.last.voluntarySwitches - thread.first.voluntarySwitches;
        return static_cast<double>(switches);
    }

    void printThreads() const {
        std::map<pid_t, std::vector<const Thread*>> byProcess;
        for (const auto& [tid, thread] : threads_) byProcess[thread.pid].push_back(&thread);
        for (auto& [pid, threads] : byProcess) {
            std::sort(threads.begin(), threads.end(), [](const Thread* a, const Thread* b) {
                return a->last.voluntarySwitches - a->first.voluntarySwitches >
                       b->last.voluntarySwitches - b->first.voluntarySwitches;
            });
            std::printf("  process %d:\n", pid);
            for (const Thread* thread : threads) {
                const long woke = thread->last.voluntarySwitches - thread->first.voluntarySwitches;
                const double ms = static_cast<double>(thread->last.cpuNs - thread->first.cpuNs) / 1e6;
                if (woke == 0 && ms < 0.5) continue;
                std::printf("    %-18s %6ld wake-ups %8.1f ms\n", thread->last.name.c_str(), woke, ms);
            }
        }
    }

  private:
    struct Thread {
        pid_t pid = 0;
        e2e::ThreadStat first, last;
    };
    pid_t root_;
    Clock::time_point start_;
    std::map<pid_t, Thread> threads_;
};

// Polls the meters once a second for that long.
void runMeters(const std::vector<Meter*>& meters, std::chrono::seconds length) {
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(1s, end - Clock::now()));
        for (Meter* meter : meters) meter->poll();
    }
}

// What one run measured of a program, a floor or the plain window.
struct Figures {
    double start = NAN;
    Memory afterStart;
    Memory afterHour;
    bool hour = false;
    double idleCpu = NAN, idleUiCpu = NAN, idleHelpersCpu = NAN, wakeUps = NAN, helperWakeUps = NAN;
};

void takeIdle(Figures& figures, const Meter& meter, pid_t pid, bool threads) {
    figures.idleCpu = meter.cpuPercent();
    figures.idleUiCpu = meter.cpuPercent(pid);
    figures.idleHelpersCpu = figures.idleCpu - figures.idleUiCpu;
    figures.wakeUps = meter.wakeUps(pid) / meter.seconds();
    figures.helperWakeUps = (meter.wakeUps() - meter.wakeUps(pid)) / meter.seconds();
    if (threads) meter.printThreads();
}

// Time from the start to the page's window shown; NaN when it did not show within a minute.
double timeToShown(const e2e::Program& program, const std::string& page, Clock::time_point started) {
    if (!e2e::waitUntil([&] { return program.pageShown(page); }, 60s, 10ms)) return NAN;
    return secondsSince(started);
}

// One start split where the time goes, from the page's own navigation timing (wall-clock
// milliseconds) and the moment the process was started: up to the page's navigation (the process,
// its web and network processes), the document with the scripts it runs as it is parsed, its
// images and style sheets up to the load event, and from the load event to the window shown.
struct Start {
    double shown = NAN, toNavigation = NAN, document = NAN, subresources = NAN, toShown = NAN;
};

// Stamps the moment a process is started, on both clocks.
struct Started {
    Clock::time_point steady = Clock::now();
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
};

Start timeStart(const e2e::Program& program, const std::string& page, const Started& started) {
    Start start;
    start.shown = timeToShown(program, page, started.steady);
    if (std::isnan(start.shown)) return start;
    const auto timing =
        program.eval(page, "(function () { var t = performance.timing; return JSON.stringify("
                           "[t.navigationStart, t.domInteractive, t.loadEventStart]); })()");
    const auto marks = nlohmann::json::parse(timing.value("value", std::string()), nullptr, false);
    if (!marks.is_array() || marks.size() != 3 || !marks[0].is_number() || !marks[1].is_number() ||
        !marks[2].is_number())
        return start;
    const double begun =
        std::chrono::duration<double>(started.wall.time_since_epoch()).count();
    const double navigation = marks[0].get<double>() / 1000;
    const double interactive = marks[1].get<double>() / 1000;
    const double loaded = marks[2].get<double>() / 1000;
    if (!(navigation > 0 && interactive >= navigation && loaded >= interactive)) return start;
    start.toNavigation = navigation - begun;
    start.document = interactive - navigation;
    start.subresources = loaded - interactive;
    start.toShown = start.shown - (loaded - begun);
    return start;
}

// The median of one phase over the starts whose page told it; the phases are shown for
// information, the start to the page shown (shownOf) is what the target reads.
double medianOf(const std::vector<Start>& starts, double Start::*phase) {
    std::vector<double> values;
    for (const Start& start : starts)
        if (!std::isnan(start.*phase)) values.push_back(start.*phase);
    return bench::median(values);
}

// Every start's time to its page shown, NaN for one that never showed it.
std::vector<double> shownOf(const std::vector<Start>& starts) {
    std::vector<double> shown;
    for (const Start& start : starts) shown.push_back(start.shown);
    return shown;
}

class Bench {
  public:
    explicit Bench(Options options) : options_(options) {
        programPage_ = copyPages(home_.root() / "page") / "popover.html";
        floorPage_ = home_.root() / "floor.html";
        std::ofstream(floorPage_)
            << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Floor</title>"
               "<style>body { background: #241a4a; color: #d2cbf8; font-family: sans-serif; }"
               "</style></head><body><h1>Orbelin</h1><p>A small static page.</p></body></html>\n";
    }

    int run() {
        finishOnboarding();
        for (int i = 0; i < options_.starts; ++i) {
            std::cout << "start " << i + 1 << " of " << options_.starts << std::endl;
            floorStarts_.push_back(startFloor(floorPage_));
            pageStarts_.push_back(startFloor(programPage_));
            programStarts_.push_back(startProgram());
        }
        measureTogether();
        measurePage();
        measureFirstRun();
        return report();
    }

  private:
    // The first run (onboarding) is not what a user starts every day: it is finished first.
    void finishOnboarding() {
        e2e::Program first(home_);
        passOnboarding(first);
        quit(first);
    }

    static void passOnboarding(const e2e::Program& first) {
        if (!first.waitShown("onboarding.html", 60s)) throw std::runtime_error("no onboarding shown");
        first.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
        if (!first.waitShown("popover.html", 60s)) throw std::runtime_error("no popover after onboarding");
    }

    // A first run in a home of its own, its popover after the onboarding read side by side with
    // the popover of a plain start.
    void measureFirstRun() {
        std::cout << "side by side: a first run's popover after the onboarding, a plain start" << std::endl;
        const e2e::Home firstHome;
        e2e::Program first(firstHome);
        passOnboarding(first);
        e2e::Program plain(home_);
        if (!plain.waitShown("popover.html", 60s)) throw std::runtime_error("no popover shown");
        settle();
        const auto memory = memoryTogether({first.pid(), plain.pid()});
        firstRun_ = memory[0];
        plainStart_ = memory[1];
        quit(first);
        quit(plain);
    }

    static void quit(e2e::Program& program) {
        program.chooseFromMenu("Quit Orbelin");
        if (program.wait(30s) != 0) throw std::runtime_error("the program did not quit");
    }

    // The program's pages laid out as their links name them, from the resource list of the build.
    static std::filesystem::path copyPages(const std::filesystem::path& folder) {
        std::ifstream list(ORBELIN_BENCH_RESOURCES);
        std::string entry;
        while (std::getline(list, entry)) {
            const auto bar = entry.find('|');
            const auto slash = entry.find('/');
            if (bar == std::string::npos || slash == std::string::npos || slash > bar) continue;
            const std::string type = entry.substr(0, slash);
            const std::string name = entry.substr(slash + 1, bar - slash - 1);
            const std::filesystem::path target = type == "HTML" ? folder / name : folder / type / name;
            std::filesystem::create_directories(target.parent_path());
            std::filesystem::copy_file(entry.substr(bar + 1), target,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        if (!std::filesystem::exists(folder / "popover.html"))
            throw std::runtime_error(std::string("no popover page in ") + ORBELIN_BENCH_RESOURCES);
        return folder;
    }

    // The program's own page is shown with the program's libraries loaded; the small page without.
    std::vector<std::string> floorArguments(const std::filesystem::path& page) const {
        return {page == programPage_ ? "page" : "webview", page.string()};
    }

    e2e::Program floorOf(const std::filesystem::path& page) const {
        return e2e::Program(e2e::Executable{ORBELIN_BENCH_FLOOR}, home_, floorArguments(page));
    }

    Start startFloor(const std::filesystem::path& page) const {
        const Started started;
        auto floor = floorOf(page);
        return timeStart(floor, page.filename().string(), started);
    }

    Start startProgram() {
        const Started started;
        e2e::Program program(home_);
        const Start start = timeStart(program, "popover.html", started);
        quit(program);
        return start;
    }

    void measureTogether() {
        std::cout << "side by side: floor, plain window, program" << std::endl;
        auto started = Clock::now();
        auto floor = floorOf(floorPage_);
        floor_.start = timeToShown(floor, "floor.html", started);
        started = Clock::now();
        e2e::Program plain(e2e::Executable{ORBELIN_BENCH_FLOOR}, home_, {"label"});
        plain_.start = timeToShown(plain, "", started);
        started = Clock::now();
        e2e::Program program(home_);
        program_.start = timeToShown(program, "popover.html", started);
        if (std::isnan(floor_.start) || std::isnan(plain_.start) || std::isnan(program_.start))
            throw std::runtime_error("a window did not show");
        const auto eval = [&](const std::string& script) { return program.eval("popover.html", script); };
        // Both pages are asked the same, so that both UI processes hold what an answer costs.
        const auto loaded = [](const e2e::Program& process, const std::string& page) {
            e2e::waitUntil(
                [&] {
                    return process.eval(page, "document.readyState").value("value", std::string()) ==
                           "complete";
                },
                10s);
        };
        loaded(floor, "floor.html");
        loaded(program, "popover.html");
        settle();
        const pid_t pids[] = {program.pid(), floor.pid(), plain.pid()};
        auto memory = memoryTogether({pids[0], pids[1], pids[2]});
        program_.afterStart = memory[0];
        floor_.afterStart = memory[1];
        plain_.afterStart = memory[2];

        // The program's own page joins after the memory reading (a fourth user of the shared
        // pages would change the others' shares); it idles hidden beside the program.
        auto page = std::make_unique<e2e::Program>(e2e::Executable{ORBELIN_BENCH_FLOOR}, home_,
                                                   floorArguments(programPage_));
        if (!page->waitShown("popover.html", 60s)) throw std::runtime_error("the page did not show");
        loaded(*page, "popover.html");
        settle();

        std::cout << "idle, hidden, " << options_.seconds << " s" << std::endl;
        floor.signal(SIGUSR1);
        plain.signal(SIGUSR1);
        page->signal(SIGUSR1);
        hide(program);
        {
            Meter programMeter(pids[0]), floorMeter(pids[1]), plainMeter(pids[2]), pageMeter(page->pid());
            runMeters({&programMeter, &floorMeter, &plainMeter, &pageMeter},
                      std::chrono::seconds(options_.seconds));
            if (options_.threads) std::cout << "threads that woke, program:" << std::endl;
            takeIdle(program_, programMeter, pids[0], options_.threads);
            if (options_.threads) std::cout << "threads that woke, its page:" << std::endl;
            takeIdle(pageIdle_, pageMeter, page->pid(), options_.threads);
            if (options_.threads) std::cout << "threads that woke, floor:" << std::endl;
            takeIdle(floor_, floorMeter, pids[1], options_.threads);
            takeIdle(plain_, plainMeter, pids[2], false);
        }
        page.reset();

        // Signed in through the page's own form, then hidden for the periods. The page's menu is
        // the one of a shown window, whose first item toggles.
        std::cout << "signed in, hidden, " << options_.periods << " periods" << std::endl;
        if (!program.chooseFromMenu(kHideItem) || !program.waitShown("popover.html", 10s))
            throw std::runtime_error("could not show the popover again");
        eval("document.getElementById('partner-input').value = '424242'; logInClicked(), true");
        if (eval("isUserLoggedIn").value("value", false) != true)
            throw std::runtime_error("could not sign in");
        hide(program);
        const std::size_t before = backend_.requests("/sweepstakes/add-entries").size();
        Meter meter(pids[0]);
        runMeters({&meter}, std::chrono::seconds(static_cast<long>(
                                std::ceil(options_.periods * ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS))));
        periodsCredited_ = static_cast<int>(backend_.requests("/sweepstakes/add-entries").size() - before);
        const double periods = std::max(1, periodsCredited_);
        periodCpuMs_ = meter.cpuPercent() / 100 * meter.seconds() * 1000 / periods;
        periodWakeUps_ = meter.wakeUps(pids[0]) / periods;
        settle();
        memory = memoryTogether({pids[0], pids[1]});
        program_.afterHour = memory[0];
        floor_.afterHour = memory[1];
        program_.hour = true;
        quit(program);
    }

    // The program beside its own page in the floor's view, read side by side.
    void measurePage() {
        std::cout << "side by side: the program's page in the floor's view, program" << std::endl;
        auto page = floorOf(programPage_);
        auto program = e2e::Program(home_);
        if (!page.waitShown("popover.html", 60s) || !program.waitShown("popover.html", 60s))
            throw std::runtime_error("a window did not show");
        settle();
        const auto memory = memoryTogether({program.pid(), page.pid()});
        besidePage_ = memory[0];
        page_ = memory[1];
        quit(program);
    }

    // The first item's label on the bench's display, which has no tray and no window manager.
    static constexpr const char* kHideItem = "Hide Window";

    static void hide(const e2e::Program& program) {
        if (!program.chooseFromMenu(kHideItem) ||
            !e2e::waitUntil([&] { return !program.pageShown("popover.html"); }, 5s))
            throw std::runtime_error("could not hide the popover: " + program.windows().dump());
        std::this_thread::sleep_for(1s);
    }

    // Lets the page finish its first work before memory is read.
    static void settle() { std::this_thread::sleep_for(3s); }

    // One line: the program's figure, the floor's, their ratio, the plain window's, the target.
    static bool line(const char* name, double program, double floor, double plain, const char* format,
                     const std::string& target = {}, bool met = true) {
        bench::reportLine(stdout, name, program, floor, plain, format, target, met ? "ok" : "OVER");
        return met;
    }

    int report() const {
        const double programStart = bench::medianStart(shownOf(programStarts_));
        const double floorStart = bench::medianStart(shownOf(floorStarts_));
        std::printf(
            "\norbelin-bench: %s, %d starts each, idle %d s hidden, %d periods of %d s hidden signed in\n",
            ORBELIN_BENCH_PROGRAM, options_.starts, options_.seconds, options_.periods,
            ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS);
        std::printf("starts (s): program");
        for (const Start& s : programStarts_) std::printf(" %.2f", s.shown);
        std::printf("; floor");
        for (const Start& s : floorStarts_) std::printf(" %.2f", s.shown);
        std::printf("\n\n%-40s %10s %10s %7s %10s  %s\n", "figure", "program", "floor", "ratio", "plain",
                    "target");
        bool met = true;
        line("start to page shown, median (s)", programStart, floorStart, plain_.start, "%.2f");
        phases(floorStarts_);
        const Memory& p = program_.afterStart;
        const Memory& f = floor_.afterStart;
        line("UI process PSS (MB)", p.uiPss, f.uiPss, plain_.afterStart.uiPss, "%.1f");
        line("web and network processes PSS (MB)", p.helpersPss, f.helpersPss, NAN, "%.1f");
        line("total PSS after start (MB)", p.totalPss(), f.totalPss(), plain_.afterStart.totalPss(), "%.1f");
        line("  of it anonymous (heap, stacks; MB)", p.totalAnon(), f.totalAnon(),
             plain_.afterStart.totalAnon(), "%.1f");
        if (program_.hour) {
            const Memory& h = program_.afterHour;
            const Memory& g = floor_.afterHour;
            line("UI process PSS, after the periods (MB)", h.uiPss, g.uiPss, NAN, "%.1f");
            line("web and network PSS, after the periods", h.helpersPss, g.helpersPss, NAN, "%.1f");
            line("total PSS after the periods (MB)", h.totalPss(), g.totalPss(), NAN, "%.1f");
            line("  of it anonymous (MB)", h.totalAnon(), g.totalAnon(), NAN, "%.1f");
        }
        line("UI process RSS (MB)", p.uiRss, f.uiRss, plain_.afterStart.uiRss, "%.1f");
        line("web and network processes RSS (MB)", p.helpersRss, f.helpersRss, NAN, "%.1f");
        line("idle CPU hidden, UI process (%)", program_.idleUiCpu, floor_.idleUiCpu, plain_.idleUiCpu,
             "%.3f");
        line("idle CPU hidden, web and network (%)", program_.idleHelpersCpu, floor_.idleHelpersCpu, NAN,
             "%.3f");
        line("idle CPU hidden, all processes (%)", program_.idleCpu, floor_.idleCpu, plain_.idleCpu, "%.3f");
        met &= line("wake-ups hidden, UI process (1/s)", program_.wakeUps, floor_.wakeUps, plain_.wakeUps,
                    "%.2f", "< 5 /s", program_.wakeUps < kWakeUpsPerSecond);
        line("wake-ups hidden, web and network (1/s)", program_.helperWakeUps, floor_.helperWakeUps, NAN,
             "%.2f");
        std::printf("\nhelpers: program");
        for (const auto& name : p.helpers) std::printf(" %s", name.c_str());
        std::printf("; floor");
        for (const auto& name : f.helpers) std::printf(" %s", name.c_str());
        std::printf("\n");
        if (program_.hour) {
            std::printf(
                "signed in, hidden: %d of %d periods credited; per period %.1f ms CPU (all processes), "
                "%.0f wake-ups (UI process)\n",
                periodsCredited_, options_.periods, periodCpuMs_, periodWakeUps_);
            std::printf("signed in, hidden, with the %g s period of the release build: about %.3f %% CPU\n",
                        kReleasePeriodSeconds, program_.idleCpu + periodCpuMs_ / 10 / kReleasePeriodSeconds);
            // The last period may still be due when the stretch ends.
            met &= periodsCredited_ >= options_.periods - 1;
        }
        met &= reportPage();
        met &= reportFirstRun();
        std::printf("%s\n", met ? "all targets met" : "some targets missed");
        return met ? 0 : 3;
    }

    // The program's starts split in phases beside those of `base`.
    void phases(const std::vector<Start>& base) const {
        const auto phase = [&](const char* name, double Start::*of) {
            line(name, medianOf(programStarts_, of), medianOf(base, of), NAN, "%.2f");
        };
        phase("  to the page's navigation (s)", &Start::toNavigation);
        phase("  document and its scripts (s)", &Start::document);
        phase("  images and styles to the load event (s)", &Start::subresources);
        phase("  load event to the window shown (s)", &Start::toShown);
    }

    // What the program adds to its page: the same figures beside the page in the floor's view.
    bool reportPage() const {
        std::printf(
            "\nbeside its page in the floor's view (the page's scripts, document and images, no bridge;\n"
            "the program's libraries loaded and set up)\n");
        std::printf("starts (s): page");
        for (const Start& s : pageStarts_) std::printf(" %.2f", s.shown);
        std::printf("\n%-40s %10s %10s %7s %10s  %s\n", "figure", "program", "page", "ratio", "", "target");
        bool met =
            bench::reportStartTarget(stdout, shownOf(programStarts_), shownOf(pageStarts_), kPageRatio);
        phases(pageStarts_);
        line("UI process PSS (MB)", besidePage_.uiPss, page_.uiPss, NAN, "%.1f");
        line("web and network processes PSS (MB)", besidePage_.helpersPss, page_.helpersPss, NAN, "%.1f");
        met &= line("total PSS (MB)", besidePage_.totalPss(), page_.totalPss(), NAN, "%.1f", "ratio <= 1.05",
                    besidePage_.totalPss() <= kPageRatio * page_.totalPss());
        line("  of it anonymous (MB)", besidePage_.totalAnon(), page_.totalAnon(), NAN, "%.1f");
        std::printf("hidden, side by side for %d s:\n", options_.seconds);
        line("idle CPU hidden, UI process (%)", program_.idleUiCpu, pageIdle_.idleUiCpu, NAN, "%.3f");
        line("idle CPU hidden, web and network (%)", program_.idleHelpersCpu, pageIdle_.idleHelpersCpu, NAN,
             "%.3f");
        met &= line("idle CPU hidden, all processes (%)", program_.idleCpu, pageIdle_.idleCpu, NAN, "%.3f",
                    "<= page + 0.02 %", program_.idleCpu <= pageIdle_.idleCpu + kIdleMarginPercent);
        line("wake-ups hidden, UI process (1/s)", program_.wakeUps, pageIdle_.wakeUps, NAN, "%.2f");
        line("wake-ups hidden, web and network (1/s)", program_.helperWakeUps, pageIdle_.helperWakeUps, NAN,
             "%.2f");
        return met;
    }

    // The first run's popover beside a plain start's, read side by side.
    bool reportFirstRun() const {
        std::printf("\nfirst run, the popover after the onboarding, beside a plain start\n");
        std::printf("%-40s %10s %10s %7s %10s  %s\n", "figure", "first run", "plain", "ratio", "", "target");
        line("UI process PSS (MB)", firstRun_.uiPss, plainStart_.uiPss, NAN, "%.1f");
        line("web and network processes PSS (MB)", firstRun_.helpersPss, plainStart_.helpersPss, NAN, "%.1f");
        const bool met = line("total PSS (MB)", firstRun_.totalPss(), plainStart_.totalPss(), NAN, "%.1f",
                              "ratio <= 1.05", firstRun_.totalPss() <= kFirstRunRatio * plainStart_.totalPss());
        line("  of it anonymous (MB)", firstRun_.totalAnon(), plainStart_.totalAnon(), NAN, "%.1f");
        std::printf("helpers: first run");
        for (const auto& name : firstRun_.helpers) std::printf(" %s", name.c_str());
        std::printf("; plain start");
        for (const auto& name : plainStart_.helpers) std::printf(" %s", name.c_str());
        std::printf("\n");
        return met;
    }

    Options options_;
    e2e::Backend backend_;
    e2e::Home home_;
    std::filesystem::path floorPage_, programPage_;
    std::vector<Start> programStarts_, floorStarts_, pageStarts_;
    Figures program_, floor_, plain_, pageIdle_;
    Memory firstRun_, plainStart_, besidePage_, page_;
    int periodsCredited_ = 0;
    double periodCpuMs_ = NAN, periodWakeUps_ = NAN;
};

const char* const kUsage =
    "usage: orbelin-bench [--seconds N] [--starts K] [--periods P] [--threads]\n"
    "Run under a display and a session bus, e.g.\n"
    "  xvfb-run -a -s \"-screen 0 1280x1024x24\" dbus-run-session -- orbelin-bench --seconds 20\n"
    "  --seconds N   idle measurement while hidden, the four side by side (default 60)\n"
    "  --starts K    starts of the program, its page and the floor, alternating; the medians count (default 3)\n"
    "  --periods P   entries periods the signed-in program spends hidden (default 10)\n"
    "  --threads     the threads that woke most while hidden, per process\n"
    "Exit status 0 when every target is met, 3 when one is missed.\n";

int positive(const char* text) {
    return std::max(1, std::atoi(text));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--seconds" && valued)
            options.seconds = positive(argv[++i]);
        else if (arg == "--starts" && valued)
            options.starts = positive(argv[++i]);
        else if (arg == "--periods" && valued)
            options.periods = positive(argv[++i]);
        else if (arg == "--threads")
            options.threads = true;
        else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::cerr << "orbelin-bench: no DISPLAY (run it under xvfb-run -a dbus-run-session)\n";
        return 2;
    }
    try {
        return Bench(options).run();
    } catch (const std::exception& e) {
        std::cerr << "orbelin-bench: " << e.what() << "\n";
        return 1;
    }
}
