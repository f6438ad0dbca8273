#include "tests/platform/crashreport/CrashReportFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern char** environ;

namespace crashreport_test {

ParsedEnvelope parseEnvelope(const std::string& text) {
    ParsedEnvelope parsed;
    std::size_t at = text.find('\n');
    parsed.header = nlohmann::json::parse(text.substr(0, at));
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('\n', at + 1);
        EnvelopeItem item;
        item.header = nlohmann::json::parse(text.substr(at + 1, end - at - 1));
        const auto length = item.header.at("length").get<std::size_t>();
        item.payload = text.substr(end + 1, length);
        parsed.items.push_back(std::move(item));
        at = end + 1 + length;
        if (at >= text.size() || text[at] != '\n') break;
    }
    return parsed;
}

std::filesystem::path handlerProgram() { return std::filesystem::path(ORBELIN_BINARY_DIR) / "bin/crashpad_handler"; }

int waitForChild(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

void waitForDetachedChildren() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended < 0) return;  // none left
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int runHandler(const std::vector<std::string>& arguments, const std::filesystem::path& errorFile) {
    std::vector<std::string> all = {handlerProgram().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -2;
    const int status = waitForChild(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int crashChild(const std::function<void()>& body, int signal) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        raise(signal);
        _exit(0);
    }
    const int status = waitForChild(child);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

std::vector<std::filesystem::path> CrashReportTest::pending(const std::string& extension) const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(database() / "pending", error))
        if (entry.path().extension() == extension) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

void CrashReportTest::initialize(const std::string& dsn, bool consent, const std::string& handler,
                                 const std::string& caFile) {
    sandbox.write("log.txt", "2026-12-15 18:00:00.123 ERROR [1] [app::Application::run@1] failed\n");
    const std::string missing = (sandbox / "no-such-handler").string();
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_dsn(options, dsn.c_str());
    sentry_options_set_database_pathw(options, database().wstring().c_str());
    sentry_options_set_handler_pathw(options,
                                     std::filesystem::path(handler.empty() ? missing : handler).wstring().c_str());
    sentry_options_add_attachmentw(options, logFile().wstring().c_str());
    sentry_options_set_release(options, "orbelin@0.17.0");
    sentry_options_set_environment(options, "production");
    sentry_options_set_require_user_consent(options, 1);
    if (!caFile.empty()) sentry_options_set_ca_certs(options, caFile.c_str());
    sentry_init(options);
    if (consent)
        sentry_user_consent_give();
    else
        sentry_user_consent_revoke();
    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "id", sentry_value_new_string("{8e2f4c1a-0000-4000-8000-00000000abcd}"));
    sentry_set_user(user);
    sentry_set_tag("app", "Orbelin");
}

sentry_uuid_t CrashReportTest::captureError(const char* type, const char* value) {
    sentry_value_t event = sentry_value_new_event();
    sentry_value_t exception = sentry_value_new_exception(type, value);
    sentry_value_set_stacktrace(exception, nullptr, 0);
    sentry_event_add_exception(event, exception);
    return sentry_capture_event(event);
}

}  // namespace crashreport_test
