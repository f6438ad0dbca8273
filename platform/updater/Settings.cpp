/*
 * Keeps the updater's settings as string values under one registry key of the current user,
 * through a registry layer with Win32-style calls. read and write open the key for each call and
 * close it again. Numbers are stored as decimal text and parsed back strictly by readNumber, and
 * each public getter or setter only names its value. An empty registry path makes every read
 * nullopt and every write a no-op.
 */
#include "platform/updater/Settings.h"

#include "platform/log/Log.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf8.h"

#include <charconv>

namespace platform::updater {
namespace reg = platform::registry;

namespace {
constexpr wchar_t kLastCheckTime[] = L"LastCheckTime";
constexpr wchar_t kCheckForUpdates[] = L"CheckForUpdates";
constexpr wchar_t kUpdateInterval[] = L"UpdateInterval";
constexpr wchar_t kSkipThisVersion[] = L"SkipThisVersion";
}  // namespace

Settings::Settings(std::string registryPath) : subKey_(platform::text::toWide(registryPath)) {}

std::optional<std::wstring> Settings::read(const wchar_t* name) const {
    if (subKey_.empty()) return std::nullopt;
    reg::HKEY key = nullptr;
    if (reg::RegOpenKeyExW(reg::HKEY_CURRENT_USER, subKey_, 0, reg::KEY_READ, &key) != reg::ERROR_SUCCESS)
        return std::nullopt;
    // Sizes go in and come back in bytes; any status other than success reads as nullopt, as if
    // the value were missing.
    std::wstring buffer(260, L'\0');
    reg::DWORD size = static_cast<reg::DWORD>(buffer.size() * sizeof(wchar_t));
    const reg::LSTATUS status = reg::RegGetValueW(key, nullptr, name, reg::RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
    reg::RegCloseKey(key);
    if (status != reg::ERROR_SUCCESS) return std::nullopt;
    // The returned size counts the terminator that write stores, so trailing nulls are dropped:
    // "60" stored as three wide characters comes back as "60".
    buffer.resize(size / sizeof(wchar_t));
    while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
    return buffer;
}

void Settings::write(const wchar_t* name, const std::wstring& value) {
    if (subKey_.empty()) return;
    reg::HKEY key = nullptr;
    reg::LSTATUS status = reg::RegCreateKeyExW(reg::HKEY_CURRENT_USER, subKey_, 0, nullptr, reg::REG_OPTION_NON_VOLATILE,
                                               reg::KEY_READ | reg::KEY_WRITE, nullptr, &key, nullptr);
    if (status == reg::ERROR_SUCCESS) {
        // The size passed includes the terminating null, which read strips again.
        status = reg::RegSetValueExW(key, name, 0, reg::REG_SZ, reinterpret_cast<const reg::BYTE*>(value.c_str()),
                                     static_cast<reg::DWORD>((value.size() + 1) * sizeof(wchar_t)));
        reg::RegCloseKey(key);
    }
    // Failures are only logged and callers get no result; the status logged is that of whichever
    // call failed.
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to store updater value '" << std::wstring(name) << "', error " << status;
    }
}

std::optional<std::int64_t> Settings::readNumber(const wchar_t* name) const {
    const auto text = read(name);
    if (!text) return std::nullopt;
    const std::string digits = platform::text::toUtf8(*text);
    std::int64_t value = 0;
    // from_chars must consume the whole text, so "12abc", " 12", an empty value or a number beyond
    // int64 all read as nullopt.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> Settings::lastCheckTime() const { return readNumber(kLastCheckTime); }
void Settings::setLastCheckTime(std::int64_t unixSeconds) { write(kLastCheckTime, std::to_wstring(unixSeconds)); }

std::optional<bool> Settings::automaticChecks() const {
    const auto value = readNumber(kCheckForUpdates);
    if (!value) return std::nullopt;
    // Any non-zero number is true; a value that is not a number counts as unset.
    return *value != 0;
}
void Settings::setAutomaticChecks(bool enabled) { write(kCheckForUpdates, enabled ? L"1" : L"0"); }

std::optional<std::int64_t> Settings::checkInterval() const { return readNumber(kUpdateInterval); }
void Settings::setCheckInterval(std::int64_t seconds) { write(kUpdateInterval, std::to_wstring(seconds)); }

// A missing value reads as an empty string.
std::string Settings::skippedVersion() const { return platform::text::toUtf8(read(kSkipThisVersion).value_or(L"")); }
void Settings::setSkippedVersion(const std::string& version) { write(kSkipThisVersion, platform::text::toWide(version)); }

}  // namespace platform::updater
