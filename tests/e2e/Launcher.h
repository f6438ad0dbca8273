#pragma once
// Runs the test build of the program (bin/e2e/orbelin: the real program whose build settings aim
// at the stand-in backend on a fixed loopback port) in a temporary home, with the driver library
// preloaded, and the stand-in backend it talks to. Shared by the end-to-end tests and the benchmark.

#include "http/CURLClient.h"
#include "tests/support/Sandbox.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Starts a child (looked up in PATH) that dies with the test process, so a killed test leaves no
// program or backend behind (the backend would hold the fixed port). `out` and `err`, when given,
// become its standard output and error; otherwise it shares the test's.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out = -1,
            int err = -1);
std::vector<std::string> currentEnvironment();
// Replaces the variable in `env`; no value removes it.
void setVariable(std::vector<std::string>& env, const std::string& name,
                 const std::optional<std::string>& value);

// Bounded polling: true as soon as ready() is, false when the timeout passed first. The timeout is
// as it lasts on an idle machine and follows the machine's pace (tests/support/Deadline.h); a
// timeout that passes prints its account, named by `what`.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 50ms, const std::string& what = {});

// A temporary HOME with its own XDG folders, so the program's settings, database, log and
// registry store stay inside it.
class Home {
  public:
    Home();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path configDir() const { return root() / ".config"; }
    std::filesystem::path dataDir() const { return root() / ".local/share"; }
    std::filesystem::path registryDir() const { return configDir() / "orbelin"; }
    // The first file of that name below the home (empty when none).
    std::filesystem::path find(const std::string& name) const;
    // The caller's environment with the home's variables replaced.
    std::vector<std::string> environment() const;
    // Prints the program's log (its own account of a failed case) when failed, or when
    // ORBELIN_E2E_SHOW_LOG is set.
    void showLog(bool failed) const;

  private:
    testing_support::TempDir dir_;
};

// orbelin-backend on the port the test program was built for, requiring the API key the program
// was built with. Each start has a state folder of its own (a fresh temporary one, removed after
// it), so it begins with fresh demo data and two runs at once never touch each other's files; the
// certificates in it are copies of those the build made once, whose CA the program trusts. The
// calls below carry the token of its control routes.
class Backend {
  public:
    Backend();
    // On another port than the program's, for a case that runs two at once.
    explicit Backend(std::uint16_t port);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    const std::filesystem::path& stateDir() const { return state_.path(); }

    // The request log, of one path when given.
    nlohmann::json requests(const std::string& path = std::string()) const;
    nlohmann::json state() const;
    // The points of every entries post the backend holds, all users together.
    double entriesPoints() const;
    // Telemetry events received, by their event name; the attempts of a post with an idempotency
    // key count once.
    std::vector<nlohmann::json> events(const std::string& name) const;
    // Scripted answers (backend/README.md: status, body, delayMs, drop, times) and their end.
    void script(const nlohmann::json& steps) const;
    void clearScript() const;
    // Replaces the offers: {"data": [offer, ...]}.
    void putOffers(const nlohmann::json& offers) const;
    // Adds or replaces a promotion: {"id", "title", "start_ts", "end_ts"}.
    void putPromotion(const nlohmann::json& promotion) const;

  private:
    nlohmann::json control(const std::string& method, const std::string& path, const std::string& body) const;
    nlohmann::json get(const std::string& path) const;
    // Declared first, so the folder outlives the process that writes in it.
    testing_support::TempDir state_;
    pid_t pid_ = -1;
    std::string controlToken_;
    std::unique_ptr<http::CURLClient> client_;
};

// Another executable to run as the program is run (in the home, with the driver), such as the
// benchmark's floor.
struct Executable {
    std::filesystem::path path;
};

// One run of the program with the driver. The destructor kills a program still running.
class Program {
  public:
    explicit Program(const Home& home, const std::vector<std::string>& args = {});
    Program(const Executable& executable, const Home& home, const std::vector<std::string>& args = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // One driver command; empty when the program did not answer within the timeout.
    std::string command(const std::string& line, std::chrono::milliseconds timeout = 15s) const;
    // The driver's window list (empty array when no answer).
    nlohmann::json windows() const;
    // The first window showing that page (null when none).
    nlohmann::json window(const std::string& page) const;
    bool pageShown(const std::string& page) const;
    // A bound that passes prints which it was, and how long the program's start took (its first
    // window, or none yet).
    bool waitShown(const std::string& page, std::chrono::milliseconds timeout = 30s) const;
    // Opens the popover page's menu (its menu button's call) and chooses the item of that label.
    bool chooseFromMenu(const std::string& label) const;
    // Runs a script in the page; the driver's answer ({"ok":..., "value"|"error":...}).
    nlohmann::json eval(const std::string& page, const std::string& script) const;
    // Saves a screenshot as <folder>/<name>.png and prints its path.
    void screenshot(const std::string& name) const;

    // The exit status once the program ended within the timeout (255 for -1).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void signal(int number) const;

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // After the start, the first window list that showed a window.
    mutable std::optional<std::chrono::steady_clock::duration> firstWindow_;
};

// A whole first run: the onboarding passed, the popover shown, then (after `then`) Quit.
// Raises std::runtime_error when a step does not come.
void completeFirstRun(const Home& home, const std::function<void(Program&)>& then = {});

// Resident memory in kB (VmRSS), its proportional share with shared pages divided among their
// users (Pss), and CPU time in clock ticks (utime + stime) of a process.
long residentKb(pid_t pid);
long proportionalKb(pid_t pid);
// A field of smaps_rollup in kB ("Pss_Anon": the process's own heap and stacks).
long rollupKb(pid_t pid, const std::string& field);
long cpuTicks(pid_t pid);
// Descendant processes of pid (from /proc), with their command names.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t pid);

// One live thread of a process: its name, how often it gave up the processor (voluntary: it
// slept or waited, so each is a wake-up) or was preempted, and its CPU time.
struct ThreadStat {
    pid_t tid = 0;
    std::string name;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    long long cpuNs = 0;
};
std::vector<ThreadStat> threadStats(pid_t pid);

}  // namespace e2e
