/*
 * Keeps two per-user login-start records in step: the autostart entry, which is the state, and a
 * value under the user's Run key, which is rewritten or removed to match it. The constructor
 * builds the quoted command line and then repairs a stale entry or value through
 * checkRegisteredPath. isEnabled, setEnabled and checkRegisteredPath read or change the entry
 * first and then call follow, which touches the Run value only when the key is open and the value
 * differs.
 */
#include "common/UserStartupHandler.h"

#include "platform/log/Log.h"
#include "utils/Paths.h"
#include "utils/Text.h"

#include <cwchar>
#include <optional>

namespace common {
namespace {

namespace reg = platform::registry;

// The per-user Run key path, used both to open key_ and for the direct reads in storedValue.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::vector<std::string> toUtf8(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(utils::toUtf8(text));
    return out;
}

// The value as stored, read without the key's error records: a missing value is the normal
// "off" state.
std::optional<std::wstring> storedValue(const std::wstring& valueName) {
    // Holds 260 wide characters; size is passed in bytes, and RRF_RT_REG_SZ makes a value of any
    // other type fail and read as missing.
    wchar_t buffer[260] = {};
    reg::DWORD size = sizeof buffer;
    if (reg::RegGetValueW(reg::HKEY_CURRENT_USER, kRunKey, valueName, reg::RRF_RT_REG_SZ, nullptr, buffer,
                          &size) != reg::ERROR_SUCCESS)
        return std::nullopt;
    // wcsnlen stops at the stored terminator, so the string ends before the trailing null.
    return std::wstring(buffer, ::wcsnlen(buffer, std::size(buffer)));
}

}  // namespace

UserStartupHandler::UserStartupHandler(const std::wstring& valueName, const std::wstring& programPath,
                                       const std::vector<std::wstring>& arguments)
    : valueName_(valueName),
      key_(reg::HKEY_CURRENT_USER, kRunKey, valueName,
           reg::KEY_READ | reg::KEY_CREATE_SUB_KEY | reg::KEY_SET_VALUE),
      autostart_(utils::toUtf8(valueName), utils::fromWide(programPath), toUtf8(arguments),
                 utils::fromWide(programPath).stem().string()) {
    // An empty path leaves command_ empty, so setEnabled(true) refuses, checkRegisteredPath
    // returns at once and follow(true) writes nothing.
    if (programPath.empty()) {
        LOG_ERROR << "Cannot handle startup for empty launch command";
        return;
    }
    // Only the path is quoted; arguments are joined with single blanks as given, e.g. C:\App\a.exe
    // with {"--tray"} gives the path in quotes followed by " --tray".
    command_ = L"\"" + programPath + L"\"";
    for (const auto& argument : arguments) command_ += L" " + argument;
    if (!key_.isOpen()) {
        LOG_ERROR << "Reg key is not valid. Startup modification will not be available";
    }
    checkRegisteredPath();
}

bool UserStartupHandler::isEnabled() {
    const bool enabled = autostart_.exists();
    // Reading the state also brings the Run value in line with it.
    follow(enabled);
    return enabled;
}

void UserStartupHandler::follow(bool enabled) {
    if (!key_.isOpen()) return;
    const std::optional<std::wstring> stored = storedValue(valueName_);
    if (!enabled) {
        // Only an existing value is deleted, so "off" with no value changes nothing.
        if (stored) key_.deleteValue();
    } else if (!command_.empty() && stored != command_) {
        key_.setValue({}, command_);
    }
}

bool UserStartupHandler::setEnabled(bool enabled) {
    if (!enabled) {
        // The Run value is removed even when removing the entry failed; the result reports the
        // entry alone.
        const bool removed = autostart_.remove();
        follow(false);
        return removed;
    }
    if (command_.empty()) {
        LOG_ERROR << "Failed to get module path";
        return false;
    }
    // The Run value follows only after the entry is written, and a failure to set it is not
    // reported.
    if (!autostart_.write()) return false;
    follow(true);
    return true;
}

bool UserStartupHandler::toggle() {
    return setEnabled(!isEnabled());
}

void UserStartupHandler::checkRegisteredPath() {
    if (command_.empty()) return;
    if (!autostart_.exists()) {
        // Removed from the session (or never there): nothing starts the program at login.
        follow(false);
        return;
    }
    // The Run value is compared only when the key is open; otherwise only the entry's currency
    // counts.
    const bool valueDiffers = key_.isOpen() && storedValue(valueName_) != command_;
    const bool entryDiffers = !autostart_.isCurrent();
    if (valueDiffers || entryDiffers) {
        LOG_WARNING << "Module path and registry paths are different. Update registry path";
        // A failed rewrite leaves both the entry and the Run value as they were.
        if (autostart_.write()) follow(true);
    }
}

}  // namespace common
