#pragma once
// A registry with the calls and answers of the Win32 registry API, kept in files.
// HKEY_CURRENT_USER: a JSON store in the user's config folder (orbelin/registry.json), changed
// atomically under an exclusive file lock, so several processes may share it.
// HKEY_LOCAL_MACHINE: read-only, filled from the system (machine id, kernel and OS release).
// Other roots are empty and read-only. Key and value names compare case-insensitively.
// Every call is thread-safe.

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::registry {

using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using LSTATUS = long;
using REGSAM = std::uint32_t;

struct KeyObject;
using HKEY = KeyObject*;

// Predefined roots (never closed); constant, so usable during static initialisation.
namespace detail {
extern KeyObject classesRoot, currentUser, localMachine, users, currentConfig;
}
inline constexpr HKEY HKEY_CLASSES_ROOT = &detail::classesRoot;
inline constexpr HKEY HKEY_CURRENT_USER = &detail::currentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = &detail::localMachine;
inline constexpr HKEY HKEY_USERS = &detail::users;
inline constexpr HKEY HKEY_CURRENT_CONFIG = &detail::currentConfig;

// Win32 error codes the calls answer.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyExW.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Type filters of RegGetValueW.
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

// Sub-key paths use backslashes ("Software\\Microsoft\\Windows"); they name keys of the store only.
LSTATUS RegOpenKeyExW(HKEY root, const std::wstring& subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY root, const std::wstring& subKey, DWORD reserved, const wchar_t* keyClass,
                        DWORD options, REGSAM access, const void* securityAttributes, HKEY* result,
                        DWORD* disposition);
// REG_SZ data are wchar_t characters with a terminating NUL; sizes are in bytes.
// data null: only type and size are answered; a too small buffer gives ERROR_MORE_DATA and the size.
LSTATUS RegQueryValueExW(HKEY key, const std::wstring& valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
// Like the Win32 call: the type filter is checked (ERROR_UNSUPPORTED_TYPE) and a string always ends
// with NUL inside the buffer. subKey may be null.
LSTATUS RegGetValueW(HKEY key, const wchar_t* subKey, const std::wstring& valueName, DWORD flags, DWORD* type,
                     void* data, DWORD* size);
// Only REG_SZ and REG_DWORD (exactly 4 bytes) are stored.
LSTATUS RegSetValueExW(HKEY key, const std::wstring& valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const std::wstring& valueName);
LSTATUS RegCloseKey(HKEY key);

// True when the key exists below the root (a read-only open would succeed).
bool keyExists(HKEY root, const std::wstring& subKey);

// Registers a string value of the read-only machine view (for example the browser component's
// version, set by the layer that knows it). Creates the key when missing.
void setMachineString(const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value);

// For tests only.
// The folder of the user store; an empty path goes back to the user's config folder.
void setStoreDirectoryForTesting(const std::filesystem::path& folder);
std::filesystem::path storeFile();
void setMachineDwordForTesting(const std::wstring& subKey, const std::wstring& valueName, DWORD value);
void removeMachineValueForTesting(const std::wstring& subKey, const std::wstring& valueName);
// Fills the machine view from the system again (drops what was registered or set).
void resetMachineViewForTesting();

}  // namespace platform::registry
