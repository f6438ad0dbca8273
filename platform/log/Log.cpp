#include "platform/log/Log.h"

#include "platform/log/LazyRotatingSink.h"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

namespace platform::log {
namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    std::map<int, Listener> listeners;
    int nextListener = 1;
};

State& state() {
    static State s;
    return s;
}

std::atomic<int> g_maxSeverity{static_cast<int>(Severity::warning)};

// Wide texts are UTF-32 here; invalid code points become U+FFFD.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) appendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::string formatLine(const Entry& entry) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const long tid = static_cast<long>(::syscall(SYS_gettid));
    return fmt::format("{}.{:03} {:<5} [{}] [{}@{}] {}", stamp, millis, severityName(entry.severity), tid,
                       entry.function, entry.line, entry.message);
}

}  // namespace

std::string_view severityName(Severity severity) {
    switch (severity) {
        case Severity::fatal: return "FATAL";
        case Severity::error: return "ERROR";
        case Severity::warning: return "WARN";
        case Severity::info: return "INFO";
        case Severity::debug: return "DEBUG";
        case Severity::verbose: return "VERB";
        case Severity::none: break;
    }
    return "NONE";
}

void initFile(const std::filesystem::path& path, std::size_t maxBytes, std::size_t maxFiles) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.logger) s.logger->flush();
    if (path.empty()) {
        s.logger.reset();
        return;
    }
    auto sink = std::make_shared<LazyRotatingSink>(path, maxBytes, maxFiles);
    s.logger = std::make_shared<spdlog::logger>("orbelin", std::move(sink));
    s.logger->set_level(spdlog::level::trace);
    s.logger->flush_on(spdlog::level::trace);
}

void setMaxSeverity(Severity severity) { g_maxSeverity.store(static_cast<int>(severity)); }

Severity maxSeverity() { return static_cast<Severity>(g_maxSeverity.load()); }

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
    if (s.logger) {
        const std::string line = formatLine(entry);
        s.logger->log(spdlog::level::err, std::string_view(line));
    }
    for (const auto& [id, listener] : s.listeners) listener(entry);
}

int addListener(Listener listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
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
        write(Entry{severity_, std::string(function_), line_, stream_.str()});
    } catch (...) {
        // Logging never takes the program down.
    }
}

Record& Record::operator<<(const std::wstring& value) { return *this << std::wstring_view(value); }

Record& Record::operator<<(std::wstring_view value) {
    stream_ << narrow(value);
    return *this;
}

Record& Record::operator<<(const wchar_t* value) {
    return value ? *this << std::wstring_view(value) : *this << "(null)";
}

Record& Record::operator<<(wchar_t value) { return *this << std::wstring_view(&value, 1); }

Record& Record::operator<<(const std::filesystem::path& value) {
    stream_ << value.string();
    return *this;
}

}  // namespace platform::log
