#pragma once
// The application log: one logger, one rolling file, threshold warning.
// Records are written with stream syntax and carry the qualified name of the writing function:
//   LOG_ERROR << "Failed to open " << path;

#include <cstddef>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace platform::log {

enum class Severity : int { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

// "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB".
std::string_view severityName(Severity severity);

// Turns a __PRETTY_FUNCTION__ text into the qualified name as the code spells it:
// "bool utils::registry::RegKey::exist(const std::wstring&) const" -> "utils::registry::RegKey::exist".
constexpr std::string_view parseQualifiedName(std::string_view pretty) {
    // The parameter list starts at the first '(' outside template brackets.
    std::size_t open = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (c == '(' && depth == 0) {
            // "operator()" is part of the name, not the parameter list.
            if (i >= 8 && pretty.substr(i - 8, 8) == "operator" && i + 1 < pretty.size() && pretty[i + 1] == ')') {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) return pretty;
    // The name starts after the last space outside template brackets (the return type ends there).
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = open; i-- > 0;) {
        const char c = pretty[i];
        if (c == '>') ++depth;
        else if (c == '<' && depth > 0) --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    std::string_view name = pretty.substr(start, open - start);
    // Template arguments of the final name are dropped ("f<int>" -> "f").
    if (!name.empty() && name.back() == '>') {
        depth = 0;
        for (std::size_t i = name.size(); i-- > 0;) {
            if (name[i] == '>') ++depth;
            else if (name[i] == '<' && --depth == 0) {
                name = name.substr(0, i);
                break;
            }
        }
    }
    return name;
}

// The same, forced to happen while compiling.
consteval std::string_view qualifiedName(std::string_view pretty) { return parseQualifiedName(pretty); }

struct Entry {
    Severity severity = Severity::none;
    std::string function;
    int line = 0;
    std::string message;
};

// Sets up the rolling file. The file is created (readable by the user only) when the first record is
// written. From then on every record writes paths below the home folder ($HOME) as "~/...".
// An empty path leaves the logger without a file: records go nowhere.
void initFile(const std::filesystem::path& path, std::size_t maxBytes = 1048576, std::size_t maxFiles = 12);
void setMaxSeverity(Severity severity);
Severity maxSeverity();
bool enabled(Severity severity);
void flush();

// Writes one record that passed the threshold; thread-safe.
void write(const Entry& entry);

// Receives every written record; for tests. Returns an id for removeListener.
using Listener = std::function<void(const Entry&)>;
int addListener(Listener listener);
void removeListener(int id);

// Collects one record and writes it when it goes out of scope.
class Record {
public:
    Record(Severity severity, std::string_view function, int line);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    template <typename T>
    Record& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }
    Record& operator<<(const std::wstring& value);
    Record& operator<<(std::wstring_view value);
    Record& operator<<(const wchar_t* value);
    Record& operator<<(wchar_t value);
    Record& operator<<(const std::filesystem::path& value);

private:
    Severity severity_;
    std::string_view function_;
    int line_;
    std::ostringstream stream_;
};

}  // namespace platform::log

#define ORB_LOG_(sev)                                                                      \
    if (!::platform::log::enabled(sev)) {                                                  \
    } else                                                                                 \
        ::platform::log::Record(sev, ::platform::log::qualifiedName(__PRETTY_FUNCTION__), \
                                __LINE__)

#define LOG_FATAL ORB_LOG_(::platform::log::Severity::fatal)
#define LOG_ERROR ORB_LOG_(::platform::log::Severity::error)
#define LOG_WARNING ORB_LOG_(::platform::log::Severity::warning)
#define LOG_INFO ORB_LOG_(::platform::log::Severity::info)
#define LOG_DEBUG ORB_LOG_(::platform::log::Severity::debug)
#define LOG_VERBOSE ORB_LOG_(::platform::log::Severity::verbose)
