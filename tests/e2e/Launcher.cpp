/*
 * Starts and drives the processes of an end-to-end test and reads their figures from /proc. spawn
 * forks and execs a child with an explicit environment, and Home builds that environment around a
 * temporary home. Backend copies certificates into its state folder, starts the backend, waits for
 * its port, then reads the control token the backend wrote there and sends it with each HTTPS
 * control call. Program gives each run its own Unix socket, preloads the driver library and
 * exchanges one-line commands for JSON answers over that socket. The free functions at the end
 * parse /proc files for memory, CPU time, descendant processes and threads.
 */
#include "tests/e2e/Launcher.h"

#include "tests/support/Deadline.h"
#include "tests/support/Ports.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test process's own environment; currentEnvironment copies it as the base for every child's
// environment.
extern char** environ;

namespace e2e {

// argv and envp hold pointers into the caller's strings and are built before fork, so the child
// only switches descriptors and execs. args must not be empty, since args[0] names the program.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out, int err) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // Taken before fork so the child can tell whether this process is still its parent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("Failed to start " + args[0]);
    if (pid == 0) {
        // The death signal only covers a parent death after this call, so the next line exits if
        // the parent already died between fork and prctl (the child would then have been
        // reparented).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // A negative descriptor leaves the inherited stream in place.
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec failed; the caller sees it as exit status 127, since spawn
        // returns the pid either way.
        _exit(127);
    }
    return pid;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    return env;
}

void setVariable(std::vector<std::string>& env, const std::string& name,
                 const std::optional<std::string>& value) {
    const std::string prefix = name + "=";
    // The prefix includes '=', so setting HOME removes "HOME=..." but keeps "HOMEDIR=...". Every
    // matching entry is erased, so duplicates collapse, and the new one is appended at the end.
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    if (value) env.push_back(prefix + *value);
}

namespace {

using nlohmann::json;

// Ends a child: SIGTERM, then SIGKILL after the grace time.
void stop(pid_t pid, std::chrono::milliseconds grace) {
    // waitpid with WNOHANG returns 0 while the child runs and a pid or -1 once it is reaped or
    // gone, so any nonzero ends the wait. Only then does it fall back to SIGKILL and a blocking
    // wait.
    kill(pid, SIGTERM);
    if (!waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) != 0; }, grace, 10ms)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Reads the whole /proc file; a process that has exited gives an empty string, which every parser
// below treats as "no data".
std::string readProc(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step, const std::string& what) {
    return testing_support::waitUntil(ready, timeout, step, what);
}

// Creates the folders environment() points the XDG variables at. The runtime folder is set to
// owner-only (0700), as the XDG Base Directory rules require of XDG_RUNTIME_DIR.
Home::Home() {
    for (const char* folder : {".config", ".local/share", ".cache", ".local/state", "run"})
        std::filesystem::create_directories(root() / folder);
    std::filesystem::permissions(root() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

std::filesystem::path Home::find(const std::string& name) const {
    std::error_code ec;
    // Errors go to ec instead of throwing: a failed construction gives the end iterator, and a
    // failed step ends the walk. The first match in the walk's order is returned.
    for (auto it = std::filesystem::recursive_directory_iterator(root(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename() == name) return it->path();
    }
    return {};
}

void Home::showLog(bool failed) const {
    const auto log = find("log.txt");
    // The variable only has to be set; its value is not checked.
    if ((failed || std::getenv("ORBELIN_E2E_SHOW_LOG")) && !log.empty())
        std::cout << "log.txt:\n" << testing_support::readFile(log) << std::endl;
}

std::vector<std::string> Home::environment() const {
    auto env = currentEnvironment();
    setVariable(env, "HOME", root().string());
    setVariable(env, "XDG_CONFIG_HOME", configDir().string());
    setVariable(env, "XDG_DATA_HOME", dataDir().string());
    setVariable(env, "XDG_CACHE_HOME", (root() / ".cache").string());
    setVariable(env, "XDG_STATE_HOME", (root() / ".local/state").string());
    setVariable(env, "XDG_RUNTIME_DIR", (root() / "run").string());
    // No accessibility bus on the test display: its lookup would only add start-up time.
    setVariable(env, "NO_AT_BRIDGE", "1");
    // The web process's sandbox does not see a home below /tmp: no shader cache to complain about.
    setVariable(env, "MESA_SHADER_CACHE_DISABLE", "true");
    return env;
}

Backend::Backend() : Backend(ORBELIN_E2E_PORT) {}

// The certificates are copied before the spawn, because the backend is pointed at this folder from
// its start.
Backend::Backend(std::uint16_t port) {
    const std::filesystem::path certificates = ORBELIN_E2E_CERTIFICATES;
    for (const char* file : {"ca.pem", "server.pem", "server.key", "server.names"})
        std::filesystem::copy_file(certificates / file, state_ / file);
    // Refuses to start when something already accepts on the port, so control calls never reach
    // another process.
    if (testing_support::portAccepts(port))
        throw std::runtime_error("Port " + std::to_string(port) + " is taken");
    // The backend routes want the key the program was built with, as a real backend would.
    pid_ = spawn({ORBELIN_E2E_BACKEND_EXE, "--port", std::to_string(port), "--state-dir", state_.path().string(),
                  "--api-key", ORBELIN_E2E_API_KEY, "--control"},
                 currentEnvironment());
    // The port accepts connections only once the service is ready; its control token is written by then.
    if (!waitUntil([port] { return testing_support::portAccepts(port); }, 10s, 20ms)) {
        // A throwing constructor means no destructor runs, so the child started above is stopped
        // here.
        stop(pid_, 1s);
        throw std::runtime_error("orbelin-backend did not start");
    }
    // Trailing newlines are trimmed because the token is sent as a header value.
    controlToken_ = testing_support::readFile(state_ / "control-token");
    while (!controlToken_.empty() && controlToken_.back() == '\n') controlToken_.pop_back();
    client_ = std::make_unique<http::CURLClient>("https://127.0.0.1:" + std::to_string(port), std::wstring());
    // Trusts the copied test CA for this client's connections.
    client_->setExtraCaFile((state_ / "ca.pem").string());
}

Backend::~Backend() {
    // pid_ is set whenever construction finished; the backend gets a 5 s grace to end before
    // SIGKILL.
    if (pid_ > 0) stop(pid_, 5s);
}

nlohmann::json Backend::control(const std::string& method, const std::string& path,
                                const std::string& body) const {
    const http::Headers headers{{"x-control-token", controlToken_}};
    // Any method other than "GET" is sent as a POST with the body.
    const auto response = method == "GET" ? client_->get(path, headers) : client_->post(path, body, headers);
    // Every status but 200 throws. A 200 whose body is not JSON also throws, from parse.
    if (response.status != 200)
        throw std::runtime_error("Control request " + path + " failed: " + std::to_string(response.status));
    return nlohmann::json::parse(response.body);
}

nlohmann::json Backend::get(const std::string& path) const {
    return control("GET", path, std::string());
}

void Backend::script(const nlohmann::json& steps) const {
    control("POST", "/_control/script", steps.dump());
}

void Backend::clearScript() const {
    control("POST", "/_control/script/clear", "{}");
}

void Backend::putOffers(const nlohmann::json& offers) const {
    control("POST", "/_control/offers", offers.dump());
}

void Backend::putPromotion(const nlohmann::json& promotion) const {
    control("POST", "/_control/promotion", promotion.dump());
}

nlohmann::json Backend::requests(const std::string& path) const {
    // The path is appended to the query as it is, without encoding.
    return get(path.empty() ? "/_control/requests" : "/_control/requests?path=" + path);
}

nlohmann::json Backend::state() const {
    return get("/_control/state");
}

double Backend::entriesPoints() const {
    double total = 0;
    // A state with no "entries" gives an empty array and a total of 0; an entry without "points"
    // adds 0.
    for (const auto& entry : state().value("entries", nlohmann::json::array()))
        total += entry.value("points", 0.0);
    return total;
}

std::vector<nlohmann::json> Backend::events(const std::string& name) const {
    std::vector<nlohmann::json> found;
    std::set<std::string> keys;
    for (const auto& request : requests("/telemetry")) {
        // The attempts of one keyed post are one event, as the backend applies them.
        const auto headers = request.value("headers", nlohmann::json::object());
        // Only the first request with a given key is kept; later ones with the same key are
        // skipped even when the first body was unusable. Requests without the header are all
        // counted.
        if (headers.contains("idempotency-key") &&
            !keys.insert(headers["idempotency-key"].get<std::string>()).second)
            continue;
        // Parsed without exceptions, so a body that is not JSON is skipped instead of failing the
        // count.
        const auto body = nlohmann::json::parse(request.value("body", std::string()), nullptr, false);
        if (body.is_discarded()) continue;
        if (body.is_object() && body.contains("info") && body["info"].value("name", std::string()) == name)
            found.push_back(body);
    }
    return found;
}

Program::Program(const Home& home, const std::vector<std::string>& args)
    : Program(Executable{ORBELIN_E2E_PROGRAM}, home, args) {}

Program::Program(const Executable& executable, const Home& home, const std::vector<std::string>& args) {
    // Each run its own socket: a second instance in the same home must not take the first's.
    static int runs = 0;
    // The counter is shared by every Program in the test process, giving driver-1.sock,
    // driver-2.sock and so on; the remove clears a leftover file of that name.
    socket_ = home.root() / "run" / ("driver-" + std::to_string(++runs) + ".sock");
    std::filesystem::remove(socket_);
    auto env = home.environment();
    setVariable(env, "ORBELIN_E2E_SOCKET", socket_.string());
    // The driver library is preloaded into the program and is told the socket to listen on through
    // ORBELIN_E2E_SOCKET.
    setVariable(env, "LD_PRELOAD", ORBELIN_E2E_DRIVER);
    std::vector<std::string> argv{executable.path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, env);
}

Program::~Program() {
    // running() reaps a child that already ended, so only a live program is stopped, with a 3 s
    // grace.
    if (running()) stop(pid_, 3s);
}

// A failed connect or a short write gives an empty answer. Otherwise reading goes on until the
// other end closes, a read fails or the deadline passes, and everything read by then is the
// answer.
std::string Program::command(const std::string& line, std::chrono::milliseconds timeout) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and at most size-1 bytes are copied, so the path stays terminated; a
    // longer path is cut off.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = line + "\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            testing_support::Deadline deadline(timeout);
            for (;;) {
                pollfd pfd{fd, POLLIN, 0};
                if (testing_support::pollUntil(pfd, deadline) <= 0) break;
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    close(fd);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

nlohmann::json Program::windows() const {
    auto list = nlohmann::json::parse(command("windows", 5s), nullptr, false);
    if (!list.is_array()) return nlohmann::json::array();
    // Records the time to the first visible window just once; firstWindow_ is mutable so this
    // const call can set it.
    if (!firstWindow_ && std::any_of(list.begin(), list.end(),
                                     [](const json& entry) { return entry.value("visible", false); }))
        firstWindow_ = std::chrono::steady_clock::now() - started_;
    return list;
}

nlohmann::json Program::window(const std::string& page) const {
    for (const auto& entry : windows())
        if (entry.value("page", std::string()) == page) return entry;
    // Returns JSON null, which pageShown rejects through is_object.
    return nullptr;
}

bool Program::pageShown(const std::string& page) const {
    const auto entry = window(page);
    return entry.is_object() && entry.value("visible", false);
}

bool Program::waitShown(const std::string& page, std::chrono::milliseconds timeout) const {
    testing_support::Deadline deadline(timeout);
    while (!pageShown(page)) {
        if (deadline.passed()) {
            using testing_support::seconds;
            std::cout << page << " not shown: " << deadline.account() << "; the program started "
                      << seconds(std::chrono::steady_clock::now() - started_) << " before, "
                      << (firstWindow_ ? "its first window after " + seconds(*firstWindow_)
                                       : "no window shown yet")
                      << std::endl;
            return false;
        }
        // Sleeps the shorter of 100 ms and the time left, so the last check falls close to the
        // deadline.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(100ms, deadline.left()));
    }
    return true;
}

bool Program::chooseFromMenu(const std::string& label) const {
    // The menu stays open until chosen, so the page's call is left to run after the answer; a
    // menu that did not come up is asked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The zero-delay timeout lets eval answer before the menu call runs, and the trailing true
        // is the script's value. A failed eval ends the attempts at once.
        if (!eval("popover.html", "setTimeout(function () { external.showMenu(); }, 0), true")
                 .value("ok", false))
            return false;
        // Each attempt polls for 4 s, every 200 ms, with 2 s per command, before the menu is asked
        // for again; there are three attempts in all.
        if (waitUntil([&] { return command("menu " + label, 2s) == "ok"; }, 4s, 200ms)) return true;
    }
    return false;
}

nlohmann::json Program::eval(const std::string& page, const std::string& script) const {
    // Uses the default 15 s command timeout; an empty or non-JSON answer becomes an error object,
    // so callers always get an object.
    auto answer = nlohmann::json::parse(command("eval " + page + " " + script), nullptr, false);
    if (answer.is_discarded()) return {{"ok", false}, {"error", "no answer"}};
    return answer;
}

void Program::screenshot(const std::string& name) const {
    const std::filesystem::path folder = ORBELIN_E2E_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    // Parameterised cases have a slash in their name.
    std::string file = name;
    // For example "Suite/Case/1" becomes "Suite-Case-1.png".
    std::replace(file.begin(), file.end(), '/', '-');
    const auto path = folder / (file + ".png");
    // Wait until each shown page has drawn two frames, so the capture holds its content.
    for (const auto& entry : windows()) {
        const std::string page = entry.value("page", std::string());
        if (page.empty() || !entry.value("visible", false)) continue;
        // The first frame callback runs before the next frame and schedules the second, so the
        // flag reaches 2 only after two frames have been drawn.
        eval(page,
             "window.e2eFrames = 0; requestAnimationFrame(function () { requestAnimationFrame("
             "function () { window.e2eFrames = 2; }); }), true");
        // The wait's result is ignored: after 3 s the capture is taken anyway.
        waitUntil([&] { return eval(page, "window.e2eFrames").value("value", json()) == 2; }, 3s, 50ms);
    }
    const auto answer = command("screenshot " + path.string(), 10s);
    std::cout << "screenshot " << path.string() << (answer == "ok" ? "" : " failed: " + answer) << std::endl;
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
    // The result of the wait is ignored; status_ stays empty when the program still runs at the
    // timeout.
    waitUntil([this] { return !running(); }, timeout, 20ms);
    return status_;
}

bool Program::running() {
    // A recorded status means the child was already reaped; a second waitpid on it would fail.
    if (status_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // An exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void Program::signal(int number) const {
    kill(pid_, number);
}

void completeFirstRun(const Home& home, const std::function<void(Program&)>& then) {
    // On a throw, first's destructor stops the program if it is still running.
    Program first(home);
    if (!first.waitShown("onboarding.html", 60s)) throw std::runtime_error("no onboarding shown");
    first.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
    if (!first.waitShown("popover.html", 60s)) throw std::runtime_error("no popover after onboarding");
    if (then) then(first);
    if (!first.chooseFromMenu("Quit Orbelin")) throw std::runtime_error("no Quit in the menu");
    // Quitting must end with status 0 within 30 s; a timeout gives an empty optional, which also
    // fails the comparison.
    if (first.wait(30s) != 0) throw std::runtime_error("the first run did not quit");
}

long residentKb(pid_t pid) {
    std::istringstream status(readProc(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

long proportionalKb(pid_t pid) {
    return rollupKb(pid, "Pss");
}

long rollupKb(pid_t pid, const std::string& field) {
    // The colon makes the match exact, so "Pss:" does not pick up "Pss_Anon:".
    const std::string label = field + ":";
    std::istringstream rollup(readProc(pid, "smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind(label, 0) == 0) return std::strtol(line.c_str() + label.size(), nullptr, 10);
    return 0;
}

long cpuTicks(pid_t pid) {
    const std::string stat = readProc(pid, "stat");
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    if (values.size() < 13) return 0;
    return std::stol(values[11]) + std::stol(values[12]);
}

std::vector<std::pair<pid_t, std::string>> descendants(pid_t pid) {
    std::vector<std::pair<pid_t, std::string>> found;
    std::vector<pid_t> parents{pid};
    // Breadth-first: each pass scans all of /proc for children of parents[next] and appends them,
    // so their own children are found in later passes. A process that has exited has an empty stat
    // and is skipped.
    for (std::size_t next = 0; next < parents.size(); ++next) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t child = static_cast<pid_t>(std::stol(name));
            const std::string stat = readProc(child, "stat");
            const auto open = stat.find('(');
            const auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent != parents[next]) continue;
            // The command name lies between the first '(' and the last ')'.
            found.emplace_back(child, stat.substr(open + 1, close - open - 1));
            parents.push_back(child);
        }
    }
    return found;
}

std::vector<ThreadStat> threadStats(pid_t pid) {
    std::vector<ThreadStat> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With an error code, a process that is gone yields an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        ThreadStat thread;
        // Each task entry is named by its thread id, whose /proc files are read directly.
        thread.tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        std::istringstream status(readProc(thread.tid, "status"));
        for (std::string line; std::getline(status, line);) {
            // The offsets are the prefix lengths: 5 for "Name:", 24 for "voluntary_ctxt_switches:"
            // and 27 for "nonvoluntary_ctxt_switches:".
            if (line.rfind("Name:", 0) == 0)
                thread.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                thread.voluntarySwitches = std::strtol(line.c_str() + 24, nullptr, 10);
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.involuntarySwitches = std::strtol(line.c_str() + 27, nullptr, 10);
        }
        // The first field of schedstat: time on the processor in nanoseconds.
        thread.cpuNs = std::strtoll(readProc(thread.tid, "schedstat").c_str(), nullptr, 10);
        // A thread that ended during the scan has an unreadable status and no name, so it is left
        // out.
        if (!thread.name.empty()) threads.push_back(std::move(thread));
    }
    return threads;
}

}  // namespace e2e
