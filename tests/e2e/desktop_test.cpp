// The real program on a desktop: its command line, a start without a display, a second start
// while it runs (on private X servers with a window manager, with and without a tray, and on a
// private Wayland compositor, with and without Xwayland), and the installed tree running without
// the build folder.
#include "platform/env/Environment.h"
#include "tests/e2e/Launcher.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Outcome {
    std::optional<int> exit;  // none when it was still running at the timeout (then killed)
    std::string out;
    std::string err;
};

using e2e::currentEnvironment;
using e2e::setVariable;
using e2e::spawn;

// The helpers a private desktop runs, their chatter out of the test's output.
pid_t spawnQuiet(const std::vector<std::string>& args) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(args, currentEnvironment(), null, null);
    close(null);
    return pid;
}

// Runs a command to its end (killed after the timeout), with its output.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::chrono::milliseconds timeout = 30s) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = spawn(args, env, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    // Children of the program (its crash handler) may keep the pipes open: the program's end
    // ends the reading.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int status = 0;
    bool ended = false;
    auto drain = [&](int wait) {
        while (poll(fds, 2, wait) > 0) {
            bool any = false;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    fds[i].fd = -1;
                } else {
                    (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
                    any = true;
                }
            }
            if (!any) break;
            wait = 0;
        }
    };
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        drain(20);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    drain(0);
    close(out[0]);
    close(err[0]);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return outcome;
    }
    if (WIFEXITED(status)) outcome.exit = WEXITSTATUS(status);
    return outcome;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string command(const std::vector<std::string>& args) {
    return run(args, currentEnvironment(), 10s).out;
}

// The test's own stderr goes to a file while a child is started, so the child writes there.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    // The child has been started: the test's stderr comes back.
    void release() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    ~StderrCapture() {
        release();
        std::fclose(file_);
    }
    std::string text() const {
        std::string content;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) content.append(buffer, n);
        return content;
    }

  private:
    std::FILE* file_;
    int saved_ = -1;
};

// A private X server with a window manager and, when asked, an XEmbed tray; the test's DISPLAY
// names it while it lives, so the programs it starts use it.
class PrivateDesktop {
  public:
    explicit PrivateDesktop(bool tray) {
        if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old;
        platform::env::set({{"DISPLAY", xserver_.display().c_str()}});
        openbox_ = spawnQuiet({"openbox", "--sm-disable"});
        if (!e2e::waitUntil([] { return !rootProperty("_NET_SUPPORTING_WM_CHECK").empty(); }, 10s, 50ms))
            throw std::runtime_error("openbox did not start");
        if (tray) {
            tray_ = spawnQuiet({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                "--width", "100", "--height", "24", "--SetDockType", "true",
                                "--SetPartialStrut", "true"});
            if (!e2e::waitUntil(
                    [] {
                        return command({"xwininfo", "-root", "-tree"}).find("\"trayer\")") !=
                               std::string::npos;
                    },
                    10s, 50ms))
                throw std::runtime_error("trayer did not start");
        }
    }
    ~PrivateDesktop() {
        for (pid_t pid : {tray_, openbox_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            if (!e2e::waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) != 0; }, 3s, 10ms)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (oldDisplay_)
            platform::env::set({{"DISPLAY", oldDisplay_->c_str()}});
        else
            platform::env::unset("DISPLAY");
    }

    static std::string rootProperty(const std::string& name) {
        const std::string text = command({"xprop", "-root", name});
        return text.find("not found") != std::string::npos || text.find("no such atom") != std::string::npos
                   ? std::string()
                   : text;
    }
    // The window the window manager names active ("0x..."; empty when none).
    static std::string activeWindow() {
        const std::string text = rootProperty("_NET_ACTIVE_WINDOW");
        std::smatch found;
        return std::regex_search(text, found, std::regex("0x[0-9a-f]+")) && found.str() != "0x0"
                   ? found.str()
                   : std::string();
    }
    static std::string windowProperty(const std::string& window, const std::string& name) {
        return command({"xprop", "-id", window, name});
    }
    // The managed windows the taskbar lists (the window manager's client list).
    static std::vector<std::string> clientList() {
        std::vector<std::string> windows;
        const std::string text = rootProperty("_NET_CLIENT_LIST");
        const std::regex id("0x[0-9a-f]+");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
            windows.push_back(it->str());
        return windows;
    }
    // The managed window titled exactly `title` once the window manager names it active (empty
    // when it does not within ten seconds).
    static std::string waitActive(const std::string& title) {
        std::string window;
        e2e::waitUntil([&] { return !(window = client(title)).empty() && activeWindow() == window; }, 10s,
                       50ms);
        return activeWindow() == window ? window : std::string();
    }
    // The managed window titled exactly `title` (empty when none).
    static std::string client(const std::string& title) {
        for (const auto& window : clientList())
            if (windowProperty(window, "WM_NAME").find("= \"" + title + "\"") != std::string::npos)
                return window;
        return {};
    }

  private:
    testing_support::XServer xserver_;
    pid_t openbox_ = -1;
    pid_t tray_ = -1;
    std::optional<std::string> oldDisplay_;
};

// A private Wayland compositor in the home's runtime folder; while it lives WAYLAND_DISPLAY names
// it and DISPLAY its Xwayland server or, for Wayland alone, nothing. GDK_BACKEND is unset, as on
// a default desktop. Weston's headless back end needs no display of its own but has no seat (no
// focus, no pointer grab for menus); on a private X screen its X11 back end gives it one.
class WaylandDesktop {
  public:
    enum class Kind { headless, headlessWithXwayland, withASeat };

    WaylandDesktop(const e2e::Home& home, Kind kind) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"})
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
        const auto runtime = home.root() / "run";
        const auto log = home.root() / "weston.log";
        auto env = currentEnvironment();
        setVariable(env, "XDG_RUNTIME_DIR", runtime.string());
        std::vector<std::string> args{"weston", "--socket=" + kSocket, "--idle-time=0",
                                      "--log=" + log.string()};
        if (kind == Kind::withASeat) {
            xserver_.emplace();
            setVariable(env, "DISPLAY", xserver_->display());
            args.insert(args.end(),
                        {"--backend=x11-backend.so", "--use-pixman", "--width=1280", "--height=1000"});
        } else {
            args.push_back("--backend=headless-backend.so");
        }
        const bool xwayland = kind == Kind::headlessWithXwayland;
        if (xwayland) args.push_back("--xwayland");
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        weston_ = spawn(args, env, null, null);
        close(null);
        if (!e2e::waitUntil([&] { return std::filesystem::exists(runtime / kSocket); }, 10s, 50ms))
            throw std::runtime_error("weston did not start");
        std::string display;
        // Weston says where its Xwayland server listens (started at the first X client).
        if (xwayland &&
            !e2e::waitUntil(
                [&] {
                    std::smatch found;
                    const std::string text = testing_support::readFile(log);
                    if (!std::regex_search(text, found, std::regex("xserver listening on display (:[0-9]+)")))
                        return false;
                    display = found[1];
                    return true;
                },
                10s, 50ms))
            throw std::runtime_error("weston's Xwayland did not start");
        platform::env::set({{"WAYLAND_DISPLAY", kSocket.c_str()}});
        platform::env::unset("GDK_BACKEND");
        if (xwayland)
            platform::env::set({{"DISPLAY", display.c_str()}});
        else
            platform::env::unset("DISPLAY");
    }
    ~WaylandDesktop() {
        kill(weston_, SIGTERM);
        if (!e2e::waitUntil([&] { return waitpid(weston_, nullptr, WNOHANG) != 0; }, 5s, 10ms)) {
            kill(weston_, SIGKILL);
            waitpid(weston_, nullptr, 0);
        }
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) platform::env::unset(name);
        for (const auto& [name, value] : saved_) platform::env::set({{name.c_str(), value.c_str()}});
    }

  private:
    inline static const std::string kSocket = "wayland-orbelin";
    std::optional<testing_support::XServer> xserver_;
    pid_t weston_ = -1;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// What the program itself wrote to stderr as the toolkit's complaints (the web process's own,
// about the test compositor, are not the program's).
std::vector<std::string> toolkitComplaints(const std::string& err) {
    std::vector<std::string> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("(orbelin:") != std::string::npos &&
            (line.find("-CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos))
            found.push_back(line);
    return found;
}

class DesktopProgramTest : public ::testing::Test {
  protected:
    void TearDown() override {
        const auto log = home.find("log.txt");
        if (HasFailure() && !log.empty())
            std::cout << "log.txt:\n" << testing_support::readFile(log) << std::endl;
    }

    std::vector<std::string> environment() const { return home.environment(); }

    // A second start while the program of `runningHome` runs: it says that it asked the running
    // one to show its window, and ends as a second instance does. `token`, when given, is the
    // start's activation token in the variable the desktop sets (`tokenVariable`).
    static void startAgain(const e2e::Home& runningHome, const std::string& tokenVariable = {},
                           const std::string& token = {}) {
        if (!tokenVariable.empty()) platform::env::set({{tokenVariable.c_str(), token.c_str()}});
        StderrCapture err;
        e2e::Program second(runningHome);
        err.release();
        if (!tokenVariable.empty()) platform::env::unset(tokenVariable.c_str());
        EXPECT_EQ(second.wait(30s), 255);
        EXPECT_NE(err.text().find("Orbelin is already running: its window is shown."), std::string::npos)
            << err.text();
    }

    // A first run up to the shown popover.
    void passOnboarding(e2e::Program& program) {
        ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
        ASSERT_TRUE(
            program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true")
                .value("ok", false));
        ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
    }

    e2e::Home home;
};

TEST_F(DesktopProgramTest, HelpPrintsTheOptionsAndStartsNothing) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Outcome outcome = run({ORBELIN_E2E_PROGRAM_PATH, option}, environment());
        EXPECT_EQ(outcome.exit, 0);
        for (const char* name : {"Usage:", "--autorun", "--update", "--installerSessionId", "--downloadDate",
                                 "--distId", "--cid", "--pbid", "Start app without popping-up main window"})
            EXPECT_NE(outcome.out.find(name), std::string::npos) << name << " in\n" << outcome.out;
        EXPECT_EQ(outcome.err, "");
        // Nothing started: no log, settings or lock.
        EXPECT_TRUE(home.find("log.txt").empty());
        EXPECT_TRUE(home.find("config.dat").empty());
    }
}

TEST_F(DesktopProgramTest, VersionPrintsTheNameAndVersionAndStartsNothing) {
    const Outcome outcome = run({ORBELIN_E2E_PROGRAM_PATH, "--version"}, environment());
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(outcome.out, std::string("Orbelin ") + ORBELIN_E2E_PROGRAM_VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(home.find("log.txt").empty());
    EXPECT_TRUE(home.find("config.dat").empty());
    // And the help names it.
    EXPECT_NE(run({ORBELIN_E2E_PROGRAM_PATH, "--help"}, environment()).out.find("--version"),
              std::string::npos);
}

TEST_F(DesktopProgramTest, WithoutADisplayItSaysSo) {
    auto env = environment();
    setVariable(env, "DISPLAY", std::nullopt);
    setVariable(env, "WAYLAND_DISPLAY", std::nullopt);
    const Outcome outcome = run({ORBELIN_E2E_PROGRAM_PATH}, env);
    EXPECT_EQ(outcome.exit, 255);
    EXPECT_NE(outcome.err.find("cannot open a display"), std::string::npos) << outcome.err;
}

class DesktopBackendTest : public DesktopProgramTest {
  protected:
    e2e::Backend backend;
};

TEST_F(DesktopBackendTest, AnUnknownOptionIsNamedOnStderrAndTheProgramGoesOn) {
    StderrCapture err;
    e2e::Program program(home, {"--bogus", "--autorun"});
    err.release();
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    EXPECT_TRUE(program.running());
    std::istringstream lines(err.text());
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);)
        if (line.find("--bogus") != std::string::npos) named.push_back(line);
    ASSERT_EQ(named.size(), 1u) << err.text();
    EXPECT_EQ(named.front().rfind("orbelin: ", 0), 0u) << named.front();
    // And the parser's error is in the log, as before.
    const auto log = testing_support::readFile(home.find("log.txt"));
    EXPECT_NE(log.find("--bogus"), std::string::npos);
}

// A second start while the program runs asks it to show its popover, says so, and ends as a
// second instance does (one "MultiInstance" warning, exit code -1). Where the desktop has a tray
// the hidden popover is withdrawn and left out of the taskbar; without one it is iconified and
// the taskbar keeps it.
TEST_F(DesktopBackendTest, ASecondStartShowsTheRunningPopoverWithAndWithoutATray) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        e2e::Home caseHome;
        PrivateDesktop desktop(tray);
        StderrCapture firstErr;
        e2e::Program first(caseHome);
        firstErr.release();
        ASSERT_NO_FATAL_FAILURE(passOnboarding(first));
        std::string popover;
        ASSERT_TRUE(e2e::waitUntil([&] { return !(popover = PrivateDesktop::client("Orbelin")).empty(); },
                                   10s, 100ms));
        EXPECT_EQ(
            PrivateDesktop::windowProperty(popover, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") !=
                std::string::npos,
            tray);

        ASSERT_EQ(first.command("focus-out popover.html"), "ok");
        ASSERT_TRUE(e2e::waitUntil([&] { return !first.pageShown("popover.html") || !tray; }, 10s, 100ms));
        if (tray) {
            EXPECT_TRUE(
                e2e::waitUntil([&] { return PrivateDesktop::client("Orbelin").empty(); }, 10s, 100ms));
        } else {
            // Still a client of the window manager, iconified and in the taskbar.
            EXPECT_TRUE(e2e::waitUntil(
                [&] {
                    return PrivateDesktop::windowProperty(popover, "WM_STATE").find("Iconic") !=
                           std::string::npos;
                },
                10s, 100ms))
                << PrivateDesktop::windowProperty(popover, "WM_STATE");
            EXPECT_EQ(PrivateDesktop::client("Orbelin"), popover);
            EXPECT_EQ(PrivateDesktop::windowProperty(popover, "_NET_WM_STATE").find("SKIP_TASKBAR"),
                      std::string::npos);
        }

        ASSERT_NO_FATAL_FAILURE(startAgain(caseHome));
        EXPECT_TRUE(e2e::waitUntil(
            [&] {
                const std::string shown = PrivateDesktop::client("Orbelin");
                return !shown.empty() &&
                       command({"xwininfo", "-id", shown}).find("IsViewable") != std::string::npos &&
                       PrivateDesktop::windowProperty(shown, "WM_STATE").find("Normal") != std::string::npos;
            },
            10s, 100ms));
        EXPECT_TRUE(first.waitShown("popover.html", 10s));
        EXPECT_TRUE(e2e::waitUntil([&] { return backend.events("MultiInstance").size() == (tray ? 1u : 2u); },
                                   10s, 100ms));
        EXPECT_TRUE(first.chooseFromMenu("Quit Orbelin"));
        EXPECT_EQ(first.wait(20s), 0);
        // What only the running program needs is gone from the runtime folder: its lock, and its
        // tray icon with its folder.
        for (const auto& entry : std::filesystem::directory_iterator(caseHome.root() / "run"))
            EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
        EXPECT_FALSE(std::filesystem::exists(caseHome.root() / "run" / "orbelin"));
        // Nothing on the terminal that the user can do nothing about: the toolkit's complaints.
        for (const char* complaint : {"-CRITICAL", "Gtk-WARNING", "Gdk-WARNING"})
            EXPECT_EQ(firstErr.text().find(complaint), std::string::npos) << firstErr.text();
        // The pages' data stays in the program's own data folder, their cache in the user's cache
        // folder, the log in the state folder.
        EXPECT_FALSE(std::filesystem::exists(caseHome.dataDir() / "orbelin"));
        EXPECT_TRUE(std::filesystem::is_directory(caseHome.dataDir() / "Orbelin" / "WebKit"));
        EXPECT_FALSE(std::filesystem::exists(caseHome.dataDir() / "Orbelin" / "WebKit" / "cache"));
        EXPECT_TRUE(std::filesystem::is_directory(caseHome.root() / ".cache" / "orbelin" / "WebKit"));
        EXPECT_EQ(caseHome.find("log.txt"), caseHome.root() / ".local/state/orbelin/log.txt");
    }
}

// Without a tray, under a window manager that iconifies windows, the first item of the page's menu
// says that it minimizes to the taskbar, and does: the window stays iconified (the focus that the
// closing menu gives back to it must not restore it), until the taskbar or a second start shows
// it (with the second start's startup notification id).
TEST_F(DesktopBackendTest, WithoutATrayTheFirstItemMinimizesToTheTaskbarAndTheWindowStaysThere) {
    PrivateDesktop desktop(false);
    e2e::Program first(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(first));
    const std::string popover = PrivateDesktop::waitActive("Orbelin");
    ASSERT_FALSE(popover.empty());
    auto state = [&] { return PrivateDesktop::windowProperty(popover, "WM_STATE"); };
    ASSERT_TRUE(first.chooseFromMenu("Minimize to Taskbar")) << first.windows().dump();
    EXPECT_TRUE(e2e::waitUntil([&] { return state().find("Iconic") != std::string::npos; }, 10s, 50ms))
        << state();
    // A restore would follow the iconify at once; two seconds are ample on a loaded machine.
    EXPECT_FALSE(e2e::waitUntil([&] { return state().find("Normal") != std::string::npos; }, 2s, 50ms))
        << state();
    EXPECT_EQ(PrivateDesktop::client("Orbelin"), popover);

    // Restored from the taskbar it is the shown popover again, which the next focus loss hides.
    ASSERT_EQ(first.command("activate " + popover), "ok");
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return state().find("Normal") != std::string::npos && PrivateDesktop::activeWindow() == popover;
        },
        10s, 50ms))
        << state();
    ASSERT_EQ(first.command("focus-out popover.html"), "ok");
    EXPECT_TRUE(e2e::waitUntil([&] { return state().find("Iconic") != std::string::npos; }, 10s, 50ms))
        << state();

    // The second start's startup notification id goes to the window it shows.
    ASSERT_NO_FATAL_FAILURE(startAgain(home, "DESKTOP_STARTUP_ID", "launcher-4711_TIME4242"));
    EXPECT_TRUE(e2e::waitUntil([&] { return state().find("Normal") != std::string::npos; }, 10s, 50ms))
        << state();
    // Its time is the window's user time, by which the window manager lets it take the focus.
    EXPECT_EQ(PrivateDesktop::windowProperty(popover, "_NET_WM_USER_TIME"),
              "_NET_WM_USER_TIME(CARDINAL) = 4242\n");
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0);
}

// On a Wayland desktop. With Xwayland there, the program's windows are X11 windows on it, where
// placement and the tray work. On Wayland alone the popover shows, the toolkit complains of
// nothing, the log says once what is not available, and a second start shows it; with a seat
// the page's menu opens from the popover and its items leave it shown, and a focus loss
// withdraws it (an iconified window could not be brought back by the program) until then.
TEST_F(DesktopBackendTest, OnAWaylandDesktopThePopoverIsNeverLost) {
    using Kind = WaylandDesktop::Kind;
    const std::string unavailable =
        "Wayland without X11: not available: window placement, the XEmbed tray, any tray (a hidden "
        "window is shown by starting the program again)";
    for (const Kind kind : {Kind::headlessWithXwayland, Kind::headless, Kind::withASeat}) {
        SCOPED_TRACE(kind == Kind::headless    ? "Wayland alone"
                     : kind == Kind::withASeat ? "Wayland alone, a seat"
                                               : "with Xwayland");
        e2e::Home caseHome;
        WaylandDesktop desktop(caseHome, kind);
        StderrCapture firstErr;
        e2e::Program first(caseHome);
        firstErr.release();
        ASSERT_NO_FATAL_FAILURE(passOnboarding(first));
        if (kind == Kind::headlessWithXwayland) {
            EXPECT_TRUE(e2e::waitUntil(
                [] {
                    return command({"xwininfo", "-root", "-tree"}).find("\"Orbelin\"") != std::string::npos;
                },
                10s, 100ms))
                << command({"xwininfo", "-root", "-tree"});
        }
        if (kind == Kind::withASeat) {
            // The menu opens from the popover, and choosing an item leaves the popover shown.
            ASSERT_TRUE(first.chooseFromMenu("Run at startup")) << first.windows().dump();
            EXPECT_FALSE(e2e::waitUntil([&] { return !first.pageShown("popover.html"); }, 2s, 50ms));
            ASSERT_EQ(first.command("focus-out popover.html"), "ok");
            EXPECT_TRUE(e2e::waitUntil([&] { return !first.pageShown("popover.html"); }, 10s, 100ms))
                << first.windows().dump();
        }
        // Without a seat nothing has the focus, so nothing hides the popover: the second start
        // shows it all the same.
        ASSERT_NO_FATAL_FAILURE(startAgain(caseHome, "XDG_ACTIVATION_TOKEN", "a-compositors-token"));
        EXPECT_TRUE(first.waitShown("popover.html", 10s)) << first.windows().dump();
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(20s), 0);

        // Said once by the running program (a second start says it once more, in its own records).
        const std::string log = testing_support::readFile(caseHome.find("log.txt"));
        std::istringstream lines(log);
        std::size_t said = 0;
        const std::string ownRecord = "[" + std::to_string(first.pid()) + "]";
        for (std::string line; std::getline(lines, line);)
            if (line.find(ownRecord) != std::string::npos && line.find(unavailable) != std::string::npos)
                ++said;
        EXPECT_EQ(said, kind == Kind::headlessWithXwayland ? 0u : 1u) << log;
        // Without a seat the toolkit complains of the missing keyboard whatever the program does.
        if (kind != Kind::headless) {
            EXPECT_EQ(toolkitComplaints(firstErr.text()), std::vector<std::string>{}) << firstErr.text();
        }
    }
}

// The onboarding is the program's only window on a first run (the tray icon comes with the
// popover): a second start brings it to the front, and closing it from the window manager ends the
// program, whose next start shows it again.
TEST_F(DesktopBackendTest, TheOnboardingIsShownByASecondStartAndClosingItEndsTheProgram) {
    PrivateDesktop desktop(false);
    e2e::Program first(home);
    ASSERT_TRUE(first.waitShown("onboarding.html")) << first.windows().dump();
    std::string onboarding;
    ASSERT_TRUE(e2e::waitUntil([&] { return !(onboarding = PrivateDesktop::client("Orbelin")).empty(); }, 10s,
                               100ms));
    // Another program in front.
    const pid_t notes = spawnQuiet({"xmessage", "-title", "Notes", "another program"});
    ASSERT_TRUE(e2e::waitUntil(
        [] { return PrivateDesktop::activeWindow() == PrivateDesktop::client("Notes"); }, 10s, 50ms));
    ASSERT_NO_FATAL_FAILURE(startAgain(home));
    EXPECT_TRUE(e2e::waitUntil([&] { return PrivateDesktop::activeWindow() == onboarding; }, 10s, 50ms))
        << PrivateDesktop::activeWindow() << " is active, not " << onboarding;
    kill(notes, SIGTERM);
    waitpid(notes, nullptr, 0);

    ASSERT_EQ(first.command("wm-close onboarding.html"), "ok");
    EXPECT_EQ(first.wait(20s), 0);
    e2e::Program again(home);
    EXPECT_TRUE(again.waitShown("onboarding.html")) << again.windows().dump();
    ASSERT_EQ(again.command("wm-close onboarding.html"), "ok");
    EXPECT_EQ(again.wait(20s), 0);
}

// A window titled "Setup ..." (an installer) that takes the focus keeps a shown popover shown. The
// window manager names the new active window only after the popover has lost the focus: here the
// focus leaves first, then the window manager is asked to activate the other window.
TEST_F(DesktopBackendTest, ASetupWindowTakingTheFocusKeepsThePopoverShown) {
    PrivateDesktop desktop(true);
    // Already there, behind the program's windows.
    const pid_t setup = spawnQuiet({"xmessage", "-title", "Setup wizard", "an installer"});
    const pid_t notes = spawnQuiet({"xmessage", "-title", "Notes", "another program"});
    ASSERT_TRUE(e2e::waitUntil(
        [] {
            return !PrivateDesktop::client("Setup wizard").empty() &&
                   !PrivateDesktop::client("Notes").empty();
        },
        10s, 50ms));
    e2e::Program first(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(first));
    const std::string popover = PrivateDesktop::waitActive("Orbelin");
    ASSERT_FALSE(popover.empty());
    ASSERT_EQ(first.command("focus-out popover.html"), "ok");
    ASSERT_EQ(first.command("activate " + PrivateDesktop::client("Setup wizard")), "ok");
    // Hiding would follow the focus change at once; two seconds are ample on a loaded machine.
    EXPECT_FALSE(e2e::waitUntil([&] { return !first.pageShown("popover.html"); }, 2s, 50ms));
    ASSERT_TRUE(first.pageShown("popover.html"));

    // Any other window hides it.
    ASSERT_TRUE(e2e::waitUntil([&] { return PrivateDesktop::activeWindow() == popover; }, 10s, 50ms));
    ASSERT_EQ(first.command("focus-out popover.html"), "ok");
    ASSERT_EQ(first.command("activate " + PrivateDesktop::client("Notes")), "ok");
    EXPECT_TRUE(e2e::waitUntil([&] { return !first.pageShown("popover.html"); }, 10s, 50ms));
    for (const pid_t pid : {setup, notes}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0);
}

// The log of an earlier version, and its older copies, in the data folder move to the state
// folder, where the program goes on writing.
TEST_F(DesktopBackendTest, AnEarlierLogMovesToTheStateFolder) {
    writeText(home.dataDir() / "Orbelin" / "log.txt", "an earlier record\n");
    writeText(home.dataDir() / "Orbelin" / "log.1.txt", "an older record\n");
    e2e::Program program(home, {"--bogus"});
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20s), 0);
    const auto state = home.root() / ".local/state/orbelin";
    const std::string log = testing_support::readFile(state / "log.txt");
    EXPECT_EQ(log.rfind("an earlier record\n", 0), 0u) << log;
    EXPECT_NE(log.find("--bogus"), std::string::npos) << log;  // the parser's error, written after it
    EXPECT_EQ(testing_support::readFile(state / "log.1.txt"), "an older record\n");
    EXPECT_FALSE(std::filesystem::exists(home.dataDir() / "Orbelin" / "log.txt"));
    EXPECT_FALSE(std::filesystem::exists(home.dataDir() / "Orbelin" / "log.1.txt"));
}

// `cmake --install` into a prefix; the installed program then starts there with the build folder
// out of sight (a private mount namespace covers it) and no network.
TEST_F(DesktopProgramTest, TheInstalledProgramRunsWithoutTheBuildFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "hiding the build folder needs a private mount namespace (root)";
    testing_support::TempDir prefix;
    const Outcome install = run({ORBELIN_CMAKE_COMMAND, "--install", ORBELIN_BINARY_DIR, "--strip",
                                 "--prefix", prefix.path().string()},
                                currentEnvironment(), 120s);
    ASSERT_EQ(install.exit, 0) << install.out << install.err;
    const auto root = prefix.path();
    for (const char* file :
         {"bin/orbelin", "bin/crashpad_handler", "lib/orbelin/libTolvaneClient.so",
          "share/applications/orbelin.desktop", "share/icons/hicolor/128x128/apps/orbelin.png",
          "share/icons/hicolor/scalable/apps/orbelin.svg"})
        EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;
    const std::string dynamic = command({"readelf", "-d", (root / "bin/orbelin").string()});
    // The program's own module is kept apart from the prefix's shared libraries.
    EXPECT_NE(dynamic.find("[$ORIGIN/../lib/orbelin]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find(ORBELIN_BINARY_DIR), std::string::npos) << dynamic;
    EXPECT_FALSE(std::filesystem::exists(root / "lib/libTolvaneClient.so"));
    // Installed without symbols.
    for (const char* file : {"bin/orbelin", "bin/crashpad_handler", "lib/orbelin/libTolvaneClient.so"}) {
        const std::string sections = command({"readelf", "-S", "-W", (root / file).string()});
        EXPECT_EQ(sections.find(".symtab"), std::string::npos) << file;
        EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << file;
    }

    const Outcome valid =
        run({"desktop-file-validate", (root / "share/applications/orbelin.desktop").string()},
            currentEnvironment());
    EXPECT_EQ(valid.exit, 0);
    EXPECT_EQ(valid.out + valid.err, "");
    // The menu starts what the entry names, and PATH does not hold the prefix's bin.
    const std::string entry = testing_support::readFile(root / "share/applications/orbelin.desktop");
    const auto execAt = entry.find("\nExec=");
    ASSERT_NE(execAt, std::string::npos) << entry;
    const std::string exec = entry.substr(execAt + 6, entry.find('\n', execAt + 1) - execAt - 6);
    EXPECT_EQ(exec, (root / "bin/orbelin").string());

    // The installed program as the entry starts it, its build folder covered; SIGTERM ends it as
    // the menu's Quit would.
    const std::string script = "mount -t tmpfs none \"$0\" && exec \"$1\" --autorun";
    const pid_t pid = spawn({"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script,
                             ORBELIN_BINARY_DIR, exec},
                            environment());
    const bool started = e2e::waitUntil(
        [&] { return !home.find("data.db").empty() && !home.find("config.dat").empty(); }, 60s, 100ms);
    int status = 0;
    const bool runningStill = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    const bool ended = e2e::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s, 20ms);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(runningStill);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(home.find("log.txt").empty());
}

}  // namespace
