/*
 * Owns one registry key handle. The constructors open the key, or create it when the access asks
 * for write, and the destructor closes it. Each value operation checks the handle, resolves an
 * empty name to the key's valueName, and calls the platform registry. Failures are logged with the
 * status text and answered with 0, an empty string, false or nothing. A failed open leaves handle_
 * null, so later calls only log a warning.
 */
#include "utils/registry/RegKey.h"

#include "platform/log/Log.h"
#include "utils/ErrorMessage.h"
#include "utils/Text.h"

#include <cwchar>

namespace utils::registry {
namespace {

namespace reg = platform::registry;

std::wstring errorText(reg::LSTATUS status) { return ErrorMessage(static_cast<std::uint32_t>(status)).message(); }

// The root's name must match exactly and case-sensitively. Anything else, a misspelling included,
// falls back to HKEY_LOCAL_MACHINE.
HKEY rootNamed(const std::string& name) {
    if (name == "HKEY_CURRENT_USER") return reg::HKEY_CURRENT_USER;
    if (name == "HKEY_CLASSES_ROOT") return reg::HKEY_CLASSES_ROOT;
    if (name == "HKEY_CURRENT_CONFIG") return reg::HKEY_CURRENT_CONFIG;
    if (name == "HKEY_USERS") return reg::HKEY_USERS;
    return reg::HKEY_LOCAL_MACHINE;
}

}  // namespace

RegKey::RegKey(HKEY root, std::wstring subKey, std::wstring valueName, REGSAM access)
    : subKey_(std::move(subKey)), valueName_(std::move(valueName)) {
    open(root, access);
}

RegKey::RegKey(const std::string& path, REGSAM access) {
    // "HKEY_USERS\\A\\B" splits at the first backslash into the root "HKEY_USERS" and the subkey
    // "A\\B". valueName_ stays empty.
    const auto separator = path.find('\\');
    // Without a backslash, subKey_ stays empty and handle_ stays null, so isOpen is false.
    if (separator == std::string::npos) return;
    subKey_ = toWide(std::string_view(path).substr(separator + 1));
    open(rootNamed(path.substr(0, separator)), access);
}

RegKey::~RegKey() {
    // Only an opened key is closed. A close failure is logged and never raised from the
    // destructor.
    if (!handle_) return;
    const auto status = reg::RegCloseKey(handle_);
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to close key '" << subKey_ << "': " << errorText(status);
    }
}

void RegKey::open(HKEY root, REGSAM access) {
    // Every bit of KEY_WRITE must be present; a partial write mask opens the key instead of
    // creating it.
    if ((access & reg::KEY_WRITE) == reg::KEY_WRITE) {
        create(root, access);
        return;
    }
    const auto status = reg::RegOpenKeyExW(root, subKey_, 0, access, &handle_);
    if (status != reg::ERROR_SUCCESS) {
        // Resets the handle so a failed open is never taken for an open key.
        handle_ = nullptr;
        // A missing key leaves the object closed without a log line; any other failure is logged.
        if (status != reg::ERROR_FILE_NOT_FOUND) {
            LOG_ERROR << "Failed to open reg key '" << subKey_ << "': " << errorText(status);
        }
    }
}

void RegKey::create(HKEY root, REGSAM access) {
    // Opens the key when it exists, or else creates it as a non-volatile key.
    const auto status = reg::RegCreateKeyExW(root, subKey_, 0, nullptr, reg::REG_OPTION_NON_VOLATILE, access,
                                             nullptr, &handle_, nullptr);
    if (status != reg::ERROR_SUCCESS) {
        handle_ = nullptr;
        LOG_ERROR << "Failed to create reg key '" << subKey_ << "': " << errorText(status);
    }
}

bool RegKey::exist(const std::wstring& name) const {
    if (!handle_) {
        LOG_WARNING << "Cannot query '" << name << "', because handle is NULL";
        return false;
    }
    // Binds to either the argument or valueName_, and both outlive the call.
    const auto& used = nameOr(name);
    // Null type, data and size pointers ask only whether the value exists.
    const auto status = reg::RegQueryValueExW(handle_, used, nullptr, nullptr, nullptr, nullptr);
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to query key '" << subKey_ << "' value '" << used << "': " << errorText(status);
        return false;
    }
    return true;
}

std::uint32_t RegKey::getDwordValue(const std::wstring& name) const {
    if (!handle_) {
        LOG_WARNING << "Cannot get '" << name << "', because handle is NULL";
        return 0;
    }
    const auto& used = nameOr(name);
    std::uint32_t value = 0;
    // The size is given in bytes, so the query is told it has only four bytes to fill.
    reg::DWORD size = sizeof value;
    const auto status =
        reg::RegQueryValueExW(handle_, used, nullptr, nullptr, reinterpret_cast<reg::BYTE*>(&value), &size);
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to get value '" << used << "' for key '" << subKey_ << "': " << errorText(status);
        return 0;
    }
    return value;
}

std::wstring RegKey::getStringValue(const std::wstring& name) const {
    if (!handle_) {
        LOG_WARNING << "Cannot get '" << name << "', because handle is NULL";
        return {};
    }
    const auto& used = nameOr(name);
    // Zero-filled, so a stored text without a terminator still stops at the end of the buffer.
    wchar_t buffer[260] = {};
    // In bytes: 260 wide characters, terminator included.
    reg::DWORD size = sizeof buffer;
    // RRF_RT_REG_SZ restricts the read to string values; a value of another type fails and answers
    // empty.
    const auto status = reg::RegGetValueW(handle_, nullptr, used, reg::RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to get value '" << used << "' for key '" << subKey_ << "': " << errorText(status);
        return {};
    }
    // wcsnlen bounds the length by the buffer even when no NUL was stored.
    return std::wstring(buffer, ::wcsnlen(buffer, std::size(buffer)));
}

bool RegKey::setValue(const std::wstring& name, const std::wstring& value) {
    if (!handle_) {
        LOG_WARNING << "Cannot set '" << name << "', because handle is NULL";
        return false;
    }
    const auto& used = nameOr(name);
    // The size is in bytes and includes the terminating NUL: "abc" gives (3 + 1) *
    // sizeof(wchar_t).
    const auto size = static_cast<reg::DWORD>((value.size() + 1) * sizeof(wchar_t));
    const auto status = reg::RegSetValueExW(handle_, used, 0, reg::REG_SZ,
                                            reinterpret_cast<const reg::BYTE*>(value.c_str()), size);
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to set value '" << used << "' of type " << reg::REG_SZ << " for key '" << subKey_ << "'";
        return false;
    }
    return true;
}

void RegKey::deleteValue(const std::wstring& name) {
    if (!handle_) {
        LOG_WARNING << "Cannot delete '" << name << "', because handle is NULL";
        return;
    }
    const auto& used = nameOr(name);
    // A value that does not exist fails here and is logged like any other failure.
    const auto status = reg::RegDeleteValueW(handle_, used);
    if (status != reg::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to remove registry value '" << used << "' for key '" << subKey_
                  << "': " << errorText(status);
    }
}

}  // namespace utils::registry
