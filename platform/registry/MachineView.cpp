/*
 * Builds the read-only HKEY_LOCAL_MACHINE view from Linux system files. machine-id becomes
 * Cryptography\\MachineGuid, the kernel release from uname gives the Windows NT CurrentVersion
 * numbers and build, and os-release gives ProductName and DisplayVersion. machineViewLocked builds
 * the hive on first use after start or reset and keeps it in a function-local optional. Callers of
 * machineViewLocked must hold machineViewMutex; resetMachineView takes that mutex itself. Anything
 * that can't be read or parsed is left out rather than reported.
 */
#include "platform/registry/MachineView.h"

#include "platform/files/ReadFile.h"
#include "platform/text/Utf8.h"

#include <sys/utsname.h>
#include <cctype>
#include <optional>
#include <sstream>

namespace platform::registry::internal {
namespace {

// System files of some tens of bytes; what is not a regular file, or is far larger, is no answer.
constexpr std::uint64_t kMaxSystemFileBytes = 64 * 1024;

std::optional<std::string> systemFile(const char* path) {
    // Any read that is not ok yields nullopt, so callers simply fall back to the next path or skip
    // the value.
    auto file = platform::files::readRegularFile(path, kMaxSystemFileBytes);
    if (!file.ok()) return std::nullopt;
    return std::move(file.bytes);
}

std::optional<std::string> firstLine(const char* path) {
    const auto text = systemFile(path);
    if (!text || text->empty()) return std::nullopt;
    // When there is no newline, find gives npos and the whole text is returned, so both "abc\n"
    // and "abc" give "abc".
    return text->substr(0, text->find('\n'));
}

std::string osReleaseField(const std::string& name) {
    // The first readable file decides. If it lacks the field, the empty answer below is returned
    // and the second file is not consulted.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const auto text = systemFile(path);
        if (!text) continue;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            // rfind at position 0 is a prefix test, so looking up "NAME" does not match the line
            // "PRETTY_NAME=x".
            if (line.rfind(name + "=", 0) != 0) continue;
            std::string value = line.substr(name.size() + 1);
            // Only one pair of matching quotes is stripped: "\"Example\"" gives "Example", while
            // "\"Example'" stays as it is.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        return {};
    }
    return {};
}

// "6.1.0-18-amd64" -> {6, 1, 0}; missing numbers stay unset.
std::vector<unsigned long> kernelNumbers(const std::string& release) {
    // Digits must start at position 0, so a release beginning with any other character gives an
    // empty list. "5.15" gives {5, 15}.
    std::vector<unsigned long> numbers;
    std::size_t pos = 0;
    while (numbers.size() < 3 && pos < release.size() &&
           std::isdigit(static_cast<unsigned char>(release[pos]))) {
        std::size_t end = pos;
        while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end]))) ++end;
        numbers.push_back(std::stoul(release.substr(pos, end - pos)));
        // Any character other than '.' ends the scan, such as the '-' before a distribution
        // suffix.
        if (end >= release.size() || release[end] != '.') break;
        pos = end + 1;
    }
    return numbers;
}

void setString(Hive& hive, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
    Key* key = nullptr;
    // create hands back the key whether it is new or already existed, so key is set before it is
    // used.
    hive.create(path, &key);
    key->set(Value{name, REG_SZ, text, 0});
}

void setDword(Hive& hive, const std::wstring& path, const std::wstring& name, DWORD number) {
    Key* key = nullptr;
    hive.create(path, &key);
    key->set(Value{name, REG_DWORD, {}, number});
}

Hive fromSystem() {
    Hive hive;
    std::wstring guid;
    // A file that reads but is not 32 hex digits leaves guid empty, so the next path is tried.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto id = firstLine(path)) guid = formatMachineGuid(*id);
        if (!guid.empty()) break;
    }
    if (!guid.empty()) setString(hive, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", guid);

    const std::wstring current = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    // The CurrentVersion key is created even when nothing below fills it, so opening it always
    // succeeds.
    hive.create(current, nullptr);
    utsname names{};
    if (::uname(&names) == 0) {
        const auto numbers = kernelNumbers(names.release);
        // At least major and minor are needed. For "6.1.0-18-amd64" this gives CurrentVersion
        // "6.1", major 6, minor 1 and CurrentBuild "0". A release of only "6.1" also yields build
        // "0".
        if (numbers.size() >= 2) {
            // The kernel's major.minor is the system version; its patch level the build, so the
            // version text and the version numbers agree.
            const std::wstring version = std::to_wstring(numbers[0]) + L"." + std::to_wstring(numbers[1]);
            setString(hive, current, L"CurrentVersion", version);
            setDword(hive, current, L"CurrentMajorVersionNumber", static_cast<DWORD>(numbers[0]));
            setDword(hive, current, L"CurrentMinorVersionNumber", static_cast<DWORD>(numbers[1]));
            setString(hive, current, L"CurrentBuild", std::to_wstring(numbers.size() > 2 ? numbers[2] : 0));
        }
    }
    // A missing file or an empty field leaves the value out.
    if (const auto name = osReleaseField("PRETTY_NAME"); !name.empty()) {
        setString(hive, current, L"ProductName", platform::text::toWide(name));
    }
    if (const auto id = osReleaseField("VERSION_ID"); !id.empty()) {
        setString(hive, current, L"DisplayVersion", platform::text::toWide(id));
    }
    return hive;
}

std::optional<Hive>& view() {
    // This stays empty until the first machineViewLocked call, and again after each reset.
    static std::optional<Hive> hive;
    return hive;
}

}  // namespace

std::mutex& machineViewMutex() {
    static std::mutex mutex;
    return mutex;
}

Hive& machineViewLocked() {
    // This takes no lock of its own; the caller's hold on machineViewMutex covers both the build
    // and the use.
    auto& hive = view();
    if (!hive) hive = fromSystem();
    return *hive;
}

void resetMachineView() {
    // After a reset, the next locked call rebuilds the view from the system. That drops values
    // written through setMachineString.
    std::lock_guard lock(machineViewMutex());
    view().reset();
}

std::wstring formatMachineGuid(const std::string& machineId) {
    std::string hex;
    for (char c : machineId) {
        // White space anywhere is skipped, not only at the ends, so a trailing newline is
        // harmless. Any other non-hex character rejects the whole id.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (hex.size() != 32) return {};
    std::wstring guid;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        // Dashes inserted before indexes 8, 12, 16 and 20 give the 8-4-4-4-12 grouping.
        if (i == 8 || i == 12 || i == 16 || i == 20) guid.push_back(L'-');
        guid.push_back(static_cast<wchar_t>(hex[i]));
    }
    return guid;
}

}  // namespace platform::registry::internal
