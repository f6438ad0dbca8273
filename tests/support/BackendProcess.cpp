/*
 * Starts the backend executable as a child process and drives it over HTTPS for the life of the
 * object. The constructor spawns it with port 0, the state folder and --control, and its stdout
 * goes to a pipe. It then reads two lines giving the chosen port and the CA file, and loads the
 * control token the backend left in the state folder. Every control helper sends one request
 * carrying that token through a fresh client and parses the reply as JSON. The destructor sends
 * SIGTERM, waits a scaled 5 s bound, then kills and reaps.
 */
#include "tests/support/BackendProcess.h"

#include "tests/support/Deadline.h"

#include <Poco/URI.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace testing_support {
namespace {

// Reads lines from fd until count lines arrived or the deadline passed.
std::vector<std::string> readLines(int fd, std::size_t count, Deadline deadline) {
    // Bytes gather in pending, and each newline cuts off one line without its newline; a partial
    // tail waits for the next read, so "ab\ncd" yields ["ab"] and keeps "cd". A timeout, poll
    // error, EOF or read error ends the loop early, so fewer than count lines may come back.
    std::vector<std::string> lines;
    std::string pending;
    while (lines.size() < count) {
        pollfd pfd{fd, POLLIN, 0};
        if (pollUntil(pfd, deadline) <= 0) break;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    return lines;
}

}  // namespace

BackendProcess::BackendProcess(std::vector<std::string> extraArgs, std::filesystem::path stateDir)
    : stateDir_(stateDir.empty() ? state_.path() : std::move(stateDir)) {
    int out[2];
    // O_CLOEXEC keeps the read end out of the child; the dup2 onto stdout yields a descriptor
    // without that flag, so the child still writes there.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Port 0 lets the backend pick a free port, which it reports on its first stdout line.
    std::vector<std::string> args = {ORBELIN_BACKEND_EXE, "--port",           "0",
                                     "--state-dir",       stateDir_.string(), "--control"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // The pointers point into args, which must stay alive until posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so a child that exits without printing gives EOF at once
    // instead of the full 10 s wait.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("Failed to start ") + ORBELIN_BACKEND_EXE);
    }
    const auto lines = readLines(out[0], 2, Deadline(std::chrono::seconds(10)));
    close(out[0]);
    const std::string listening = "listening on 127.0.0.1:";
    if (lines.size() < 2 || lines[0].rfind(listening, 0) != 0 || lines[1].rfind("ca ", 0) != 0) {
        // Kills and reaps the child before throwing, since no destructor runs for a half-built
        // object.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("orbelin-backend did not report its address");
    }
    // stoi throws std::invalid_argument if no digits follow the prefix; "43121" becomes port
    // 43121.
    port_ = static_cast<std::uint16_t>(std::stoi(lines[0].substr(listening.size())));
    caFile_ = lines[1].substr(3);
    // Written before the service listens; the control routes answer only its holders.
    controlToken_ = readFile(stateDir_ / "control-token");
    while (!controlToken_.empty() && controlToken_.back() == '\n') controlToken_.pop_back();
}

BackendProcess::~BackendProcess() {
    // A pid of -1 means no child was recorded, so there is nothing to stop.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // With WNOHANG, waitpid returns 0 while the child runs, and its pid once reaped or -1 on
    // error; either of those ends the wait. On timeout, waitUntil prints its account and the child
    // is killed and reaped with a blocking wait.
    if (!waitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, std::chrono::seconds(5),
                   std::chrono::milliseconds(10), "orbelin-backend's end")) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string BackendProcess::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::unique_ptr<http::CURLClient> BackendProcess::client(const std::string& url) const {
    auto result = std::make_unique<http::CURLClient>(url, std::wstring());
    result->setExtraCaFile(caFile_);
    return result;
}

nlohmann::json BackendProcess::control(const std::string& method, const std::string& path,
                                       const std::string& body) {
    // Each control call builds a new client against the service's own base URL.
    auto http = client();
    const http::Headers headers{{"x-control-token", controlToken_}};
    // Any method other than "GET" is sent as a POST with the body.
    const http::Response response =
        method == "GET" ? http->get(path, headers) : http->post(path, body, headers);
    // Any status other than 200 throws, and the message carries the status and body. A 200 body
    // must still parse as JSON, even for helpers that discard the result, because parse throws
    // otherwise.
    if (response.status != 200)
        throw std::runtime_error("Control request " + path + " failed: " + std::to_string(response.status) +
                                 " " + response.body);
    return nlohmann::json::parse(response.body);
}

void BackendProcess::script(const nlohmann::json& steps) {
    control("POST", "/_control/script", steps.dump());
}
void BackendProcess::clearScript() {
    control("POST", "/_control/script/clear", "{}");
}

nlohmann::json BackendProcess::requests(const std::string& path) {
    if (path.empty()) return control("GET", "/_control/requests", "");
    // addQueryParameter percent-encodes the given path, so a path holding "?" or "&" stays one
    // parameter.
    Poco::URI uri("/_control/requests");
    uri.addQueryParameter("path", path);
    return control("GET", uri.toString(), "");
}

void BackendProcess::clearRequests() {
    control("POST", "/_control/requests/clear", "{}");
}
nlohmann::json BackendProcess::state() {
    return control("GET", "/_control/state", "");
}

void BackendProcess::addWinner(const std::string& promotionId, const std::string& userId,
                               std::int64_t prize) {
    control("POST", "/_control/winner",
            nlohmann::json{{"promotion_id", promotionId}, {"user_id", userId}, {"prize", prize}}.dump());
}

void BackendProcess::putPromotion(const nlohmann::json& promotion) {
    control("POST", "/_control/promotion", promotion.dump());
}

void BackendProcess::putOffers(const nlohmann::json& offers) {
    control("POST", "/_control/offers", offers.dump());
}

}  // namespace testing_support
