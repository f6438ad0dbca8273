/*
 * Takes records from Record's destructor, formats each into one line and hands it to the rolling
 * file and to every listener. write holds one mutex while it abbreviates home folders, builds the
 * line with time, kernel thread id, function and line, logs it and calls the listeners. enabled
 * reads the threshold from an atomic without that lock, so macros skip disabled records cheaply.
 * initFile flushes and replaces the logger and the home list together, so records written before
 * it go only to listeners.
 */
#include "platform/log/Log.h"

#include "platform/log/LazyRotatingSink.h"
#include "platform/text/Utf8.h"

#include <fmt/format.h>
#include <pwd.h>
#include <spdlog/logger.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::log {
namespace {

// Every member is read and changed only under mutex; listeners are called while it is held.
struct State {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    // The home folder as given and as resolved; empty while there is no file.
    std::vector<std::string> homes;
    std::map<int, Listener> listeners;
    int nextListener = 1;
};

State& state() {
    static State s;
    return s;
}

// The threshold, warning (3) by default; enabled loads it relaxed, so a change reaches other
// threads without ordering against other memory.
std::atomic<int> g_maxSeverity{static_cast<int>(Severity::warning)};

bool isPathCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || c == '.' || c == '_' || c == '-' || c == '/' || byte >= 0x80;
}

// The folders whose paths records write as "~".
std::vector<std::string> homeFolders() {
    std::string home;
    // HOME wins; the password entry is asked only when it is unset or empty.
    if (const char* value = std::getenv("HOME"); value && *value) {
        home = value;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            home = found->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::vector<std::string> folders;
    // "/" alone would turn every path into one below the home folder.
    if (home.size() < 2 || home.front() != '/') return folders;
    folders.push_back(home);
    // When home is reached through a symlink, its resolved form is added too, so paths written
    // either way are abbreviated.
    if (char* resolved = ::realpath(home.c_str(), nullptr)) {
        if (home != resolved && std::string_view(resolved).size() > 1) folders.emplace_back(resolved);
        std::free(resolved);
    }
    return folders;
}

// Records go with crash reports: a path below the home folder is written "~/...", so the user's
// name stays on the machine. Only whole paths count: "/home/ann" is not replaced in "/home/anna".
std::string abbreviateHome(std::string message, const std::vector<std::string>& homes) {
    for (const std::string& home : homes) {
        // Example with home "/home/ann": in "/home/ann/x /home/anna" the first match becomes "~"
        // and the search resumes past it; at the second, 'a' follows, a path character, so it is
        // kept and the search jumps to its end.
        for (std::size_t at = message.find(home); at != std::string::npos; at = message.find(home, at)) {
            const std::size_t end = at + home.size();
            const bool starts = at == 0 || !isPathCharacter(message[at - 1]);
            // A following '/' or any byte outside a path, such as a space or quote, ends a whole
            // path.
            const bool ends = end == message.size() || message[end] == '/' || !isPathCharacter(message[end]);
            if (starts && ends) {
                message.replace(at, home.size(), "~");
                at += 1;
            } else {
                at = end;
            }
        }
    }
    return message;
}

std::string formatLine(const Entry& entry) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the second that to_time_t gave, 0 to 999, printed with three digits.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The kernel's thread id, which matches what system tools show, not the pthread handle.
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    return fmt::format("{}.{:03} {:<5} [{}] [{}@{}] {}", stamp, millis, severityName(entry.severity), tid,
                       entry.function, entry.line, entry.message);
}

}  // namespace

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::fatal:
            return "FATAL";
        case Severity::error:
            return "ERROR";
        case Severity::warning:
            return "WARN";
        case Severity::info:
            return "INFO";
        case Severity::debug:
            return "DEBUG";
        case Severity::verbose:
            return "VERB";
        case Severity::none:
            break;
    }
    return "NONE";
}

void initFile(const std::filesystem::path& path, std::size_t maxBytes, std::size_t maxFiles) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.logger) s.logger->flush();
    if (path.empty()) {
        s.logger.reset();
        s.homes.clear();
        return;
    }
    s.homes = homeFolders();
    auto sink = std::make_shared<LazyRotatingSink>(path, maxBytes, maxFiles);
    s.logger = std::make_shared<spdlog::logger>("orbelin", std::move(sink));
    s.logger->set_level(spdlog::level::trace);
    s.logger->flush_on(spdlog::level::trace);
}

void setMaxSeverity(Severity severity) {
    g_maxSeverity.store(static_cast<int>(severity));
}

Severity maxSeverity() {
    return static_cast<Severity>(g_maxSeverity.load());
}

// none (0) never passes; with the threshold at warning (3), error (2) passes and info (4) does
// not.
bool enabled(Severity severity) {
    const int value = static_cast<int>(severity);
    return value > 0 && value <= g_maxSeverity.load(std::memory_order_relaxed);
}

void flush() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.logger) s.logger->flush();
}

void write(const Entry& entry) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Without home folders the entry is passed on as it came, without a copy; listeners get the
    // same text the file does.
    if (s.homes.empty()) {
        if (s.logger) s.logger->log(spdlog::level::err, std::string_view(formatLine(entry)));
        for (const auto& [id, listener] : s.listeners) listener(entry);
        return;
    }
    Entry written = entry;
    written.message = abbreviateHome(std::move(written.message), s.homes);
    // Every record goes at spdlog's err level, so the logger's level never filters it; the
    // severity is in the line, and the sink's "%v" pattern writes only that line.
    if (s.logger) s.logger->log(spdlog::level::err, std::string_view(formatLine(written)));
    for (const auto& [id, listener] : s.listeners) listener(written);
}

int addListener(Listener listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Ids start at 1 and are never reused, so a stale id removes nothing.
    const int id = s.nextListener++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void removeListener(int id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.listeners.erase(id);
}

Record::Record(Severity severity, std::string_view function, int line)
    : severity_(severity), function_(function), line_(line) {}

Record::~Record() {
    try {
        // A destructor must not throw: any failure while writing, formatting included, drops the
        // record.
        write(Entry{severity_, std::string(function_), line_, stream_.str()});
    } catch (...) {
        // Logging never takes the program down.
    }
}

Record& Record::operator<<(const std::wstring& value) {
    return *this << std::wstring_view(value);
}

Record& Record::operator<<(std::wstring_view value) {
    stream_ << platform::text::toUtf8(value);
    return *this;
}

Record& Record::operator<<(const wchar_t* value) {
    // A null pointer writes "(null)" instead of being read.
    return value ? *this << std::wstring_view(value) : *this << "(null)";
}

Record& Record::operator<<(wchar_t value) {
    return *this << std::wstring_view(&value, 1);
}

// The native bytes are written as they are; the standard operator<< for paths would quote them.
Record& Record::operator<<(const std::filesystem::path& value) {
    stream_ << value.string();
    return *this;
}

}  // namespace platform::log
