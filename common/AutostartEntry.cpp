/*
 * Writes, checks and removes a Desktop Entry file that starts a program at login. file() places it
 * under the XDG config folder, with a name made portable by fileStem. contents() builds the text,
 * quoting each Exec argument with quoteExecArgument and then escaping every value with
 * escapeValue. isCurrent and write compare the file's bytes with that text, so write leaves an
 * unchanged entry alone. An empty path from file() means no absolute config folder was found, and
 * each method then gives up.
 */
#include "common/AutostartEntry.h"

#include "platform/files/ReadFile.h"
#include "platform/files/StagedFile.h"
#include "platform/log/Log.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {
namespace {

// XDG_CONFIG_HOME counts only when absolute; otherwise HOME, then the password database's home
// directory, gives <home>/.config, and the result is an empty path when none of them is absolute.
std::filesystem::path configHome() {
    const char* xdg = ::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = ::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return std::filesystem::path(home) / ".config";
}

// The value name may hold anything; the file name keeps only portable characters.
std::string fileStem(std::string_view name) {
    std::string stem;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        stem.push_back(ok ? c : '-');
    }
    // Keeps the stem from being empty or starting with a dot, so "" becomes "x" and ".hidden"
    // becomes "x.hidden"; "My App!" becomes "My-App-".
    if (stem.empty() || stem.front() == '.') stem.insert(stem.begin(), 'x');
    return stem;
}

// The program writes some hundred bytes; anything else at the path is no current entry, and the
// next write replaces it.
std::string readAll(const std::filesystem::path& path, bool& exists) {
    constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;
    auto file = platform::files::readRegularFile(path, kMaxEntryBytes);
    exists = file.ok();
    return std::move(file.bytes);
}

}  // namespace

AutostartEntry::AutostartEntry(std::string name, std::filesystem::path program,
                               std::vector<std::string> arguments, std::string icon)
    : name_(std::move(name)),
      program_(std::move(program)),
      arguments_(std::move(arguments)),
      icon_(std::move(icon)) {}

std::filesystem::path AutostartEntry::file() const {
    const auto home = configHome();
    if (home.empty()) return {};
    return home / "autostart" / (fileStem(name_) + ".desktop");
}

std::string AutostartEntry::quoteExecArgument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    if (quote) out.push_back('"');
    for (char c : argument) {
        if (c == '\0') continue;
        if (c == '%') {
            out += "%%";  // a lone % would start a field code
            continue;
        }
        // Inside quotes these four get a backslash, and escapeValue later doubles every backslash,
        // so an argument a\b ends up as "a\\\\b" in the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

std::string AutostartEntry::escapeValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                break;
            default:
                out.push_back(c);
        }
    }
    // Only a leading space needs \s; spaces elsewhere stay as they are.
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

std::string AutostartEntry::contents() const {
    std::string exec = quoteExecArgument(program_.string());
    for (const auto& argument : arguments_) exec += ' ' + quoteExecArgument(argument);
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escapeValue(name_) + "\n";
    text += "Exec=" + escapeValue(exec) + "\n";
    if (!icon_.empty()) text += "Icon=" + escapeValue(icon_) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool AutostartEntry::exists() const {
    std::error_code ec;
    const auto target = file();
    return !target.empty() && std::filesystem::exists(target, ec);
}

bool AutostartEntry::isCurrent() const {
    const auto target = file();
    bool exists = false;
    // && evaluates readAll before reading exists, so exists is the flag readAll just set; a file
    // that could not be read never counts as current, even if its bytes compare equal.
    return !target.empty() && readAll(target, exists) == contents() && exists;
}

bool AutostartEntry::write() const {
    const auto target = file();
    if (target.empty()) {
        LOG_ERROR << "Failed to find the autostart folder";
        return false;
    }
    const std::string text = contents();
    bool exists = false;
    if (readAll(target, exists) == text && exists) return true;

    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as a failed write below.
    std::filesystem::create_directories(target.parent_path(), ec);
    // Mode 0600 makes the file readable and writable by the user only.
    if (platform::files::writeFileAtomically(target, text, 0600)) return true;
    // errno is copied at once, before the logging below can change it.
    const int error = errno;
    LOG_ERROR << "Failed to write " << target.string() << ": " << std::strerror(error);
    return false;
}

bool AutostartEntry::remove() const {
    const auto target = file();
    if (target.empty()) return false;
    std::error_code ec;
    // A missing file is no error for std::filesystem::remove, so removing an absent entry answers
    // true.
    std::filesystem::remove(target, ec);
    if (ec) {
        LOG_ERROR << "Failed to remove " << target.string() << ": " << ec.message();
        return false;
    }
    return true;
}

}  // namespace common
