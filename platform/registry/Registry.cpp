/*
 * Emulates part of the Win32 registry API over in-memory hives. HKEY_CURRENT_USER reads and writes
 * through UserStore, HKEY_LOCAL_MACHINE reads the machine view, and the other roots read as empty.
 * A handle is a heap KeyObject holding its root, normalised path and access mask. Every open
 * handle is registered in a mutex-guarded set, so resolve can reject closed or unknown pointers.
 * Each read copies the root's hive, and each write goes through UserStore::change with the key
 * created on demand. Only REG_SZ and REG_DWORD are accepted, and through these functions only
 * current-user keys accept writes.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/Hive.h"
#include "platform/registry/MachineView.h"
#include "platform/registry/UserStore.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace platform::registry {

enum class Root { classesRoot, currentUser, localMachine, users, currentConfig };

// resolve copies this object, so each call works on its own copy of the root, path and access
// mask.
struct KeyObject {
    Root root;
    std::wstring path;  // normalised, below the root
    REGSAM access;
};

namespace detail {
// Root objects carry an empty path. Only the current-user root has full access; the others have
// read access only.
KeyObject classesRoot{Root::classesRoot, {}, KEY_READ};
KeyObject currentUser{Root::currentUser, {}, KEY_ALL_ACCESS};
KeyObject localMachine{Root::localMachine, {}, KEY_READ};
KeyObject users{Root::users, {}, KEY_READ};
KeyObject currentConfig{Root::currentConfig, {}, KEY_READ};
}  // namespace detail

namespace {

using internal::Hive;
using internal::Key;
using internal::Value;

// Opening a key outside the current user with either of these bits is refused.
constexpr REGSAM kWriteBits = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
// A change that found nothing to do: the store is left unwritten.
constexpr LSTATUS kUnchanged = -1;

std::mutex& handlesMutex() {
    static std::mutex mutex;
    return mutex;
}

// A pointer is a valid handle exactly while it is in this set.
std::set<const KeyObject*>& openHandles() {
    static std::set<const KeyObject*> handles;
    return handles;
}

bool isPredefined(const KeyObject* key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS ||
           key == HKEY_CURRENT_CONFIG;
}

// A copy of the handle's fields, or nothing for a handle that is not open.
std::optional<KeyObject> resolve(HKEY key) {
    // The roots are never freed, so they need no lookup or lock.
    if (isPredefined(key)) return *key;
    std::lock_guard lock(handlesMutex());
    // A closed or unknown pointer is rejected here and is dereferenced only after its membership
    // is confirmed.
    if (openHandles().count(key) == 0) return std::nullopt;
    return *key;
}

// The object stays owned through the set until RegCloseKey removes and deletes it.
HKEY newHandle(Root root, std::wstring path, REGSAM access) {
    auto* key = new KeyObject{root, std::move(path), access};
    std::lock_guard lock(handlesMutex());
    openHandles().insert(key);
    return key;
}

std::wstring join(const std::wstring& base, const std::wstring& sub) {
    // An empty base and "Run" give "Run"; "Software" joined with an empty sub-key stays
    // "Software".
    return internal::normalizePath(base + L"\\" + sub);
}

// A snapshot of the root's keys.
Hive snapshot(Root root) {
    // Copying the whole hive lets lookups run without holding either store's lock. The machine
    // view is copied under its mutex. The other roots give an empty hive, where only the empty
    // path resolves.
    switch (root) {
    case Root::currentUser:
        return internal::UserStore::instance().read();
    case Root::localMachine: {
        std::lock_guard lock(internal::machineViewMutex());
        return internal::machineViewLocked();
    }
    default:
        return Hive();
    }
}

std::optional<Value> findValue(const KeyObject& key, const std::wstring& name) {
    const Hive hive = snapshot(key.root);
    const Key* stored = hive.find(key.path);
    if (!stored) return std::nullopt;
    const Value* value = stored->find(name);
    if (!value) return std::nullopt;
    return *value;
}

DWORD byteSize(const Value& value) {
    // The NUL terminator is counted: "abc" needs (3 + 1) * sizeof(wchar_t) bytes.
    return value.type == REG_DWORD ? 4 : static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
}

void copyData(const Value& value, void* data) {
    if (value.type == REG_DWORD) {
        std::memcpy(data, &value.number, 4);
    } else {
        std::memcpy(data, value.text.c_str(), (value.text.size() + 1) * sizeof(wchar_t));
    }
}

// The answer of a value read: size in *size, data when it fits.
LSTATUS answerValue(const Value& value, DWORD* type, void* data, DWORD* size) {
    if (type) *type = value.type;
    const DWORD needed = byteSize(value);
    if (data) {
        // When the buffer is too small, nothing is copied and *size reports what is needed, so the
        // caller can retry. Callers reject data without size before calling this.
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        copyData(value, data);
    }
    // With data null this is a size query: type and size are set and nothing is copied.
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS changeUser(const KeyObject& key, const std::function<LSTATUS(Key&)>& apply) {
    // The key and its parents are created inside the same change as the edit, so a write always
    // has a key to land in.
    return internal::UserStore::instance().change([&](Hive& hive) {
        Key* stored = nullptr;
        hive.create(key.path, &stored);
        return apply(*stored);
    });
}

LSTATUS checkWritable(const KeyObject& key) {
    // Both conditions must hold: KEY_SET_VALUE in the handle's mask, and a current-user root.
    if ((key.access & KEY_SET_VALUE) == 0 || key.root != Root::currentUser) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // namespace

// Existence is checked before access, so a missing machine key gives ERROR_FILE_NOT_FOUND even for
// a write request.
LSTATUS RegOpenKeyExW(HKEY root, const std::wstring& subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto base = resolve(root);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::wstring path = join(base->path, subKey);
    if (!snapshot(base->root).find(path)) return ERROR_FILE_NOT_FOUND;
    if (base->root != Root::currentUser && (access & kWriteBits) != 0) return ERROR_ACCESS_DENIED;
    *result = newHandle(base->root, path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY root, const std::wstring& subKey, DWORD /*reserved*/, const wchar_t* /*keyClass*/,
                        DWORD /*options*/, REGSAM access, const void* /*securityAttributes*/, HKEY* result,
                        DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto base = resolve(root);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::wstring path = join(base->path, subKey);
    // Any root other than the current user is refused before the path is looked up.
    if (base->root != Root::currentUser) return ERROR_ACCESS_DENIED;
    // Keys are never removed, so a key seen once stays.
    bool created = false;
    // When another thread creates the key between this lookup and the change, create returns
    // false. The change then reports kUnchanged and the disposition says the key already existed.
    if (!snapshot(base->root).find(path)) {
        const LSTATUS status = internal::UserStore::instance().change([&](Hive& hive) {
            created = hive.create(path, nullptr);
            return created ? ERROR_SUCCESS : kUnchanged;
        });
        // kUnchanged only means no store write was needed, so it is not passed on as an error.
        if (status != ERROR_SUCCESS && status != kUnchanged) return status;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(base->root, path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const std::wstring& valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* size) {
    const auto handle = resolve(key);
    if (!handle) return ERROR_INVALID_HANDLE;
    if ((handle->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    // Without a size, the buffer's capacity can't be checked.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    const auto value = findValue(*handle, valueName);
    if (!value) return ERROR_FILE_NOT_FOUND;
    return answerValue(*value, type, data, size);
}

LSTATUS RegGetValueW(HKEY key, const wchar_t* subKey, const std::wstring& valueName, DWORD flags, DWORD* type,
                     void* data, DWORD* size) {
    // This is a mutable copy: a sub-key only redirects the copy, and the caller's handle keeps its
    // path.
    auto handle = resolve(key);
    if (!handle) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (subKey && *subKey) {
        const std::wstring path = join(handle->path, subKey);
        if (!snapshot(handle->root).find(path)) return ERROR_FILE_NOT_FOUND;
        handle->path = path;
    } else if ((handle->access & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    const auto value = findValue(*handle, valueName);
    if (!value) return ERROR_FILE_NOT_FOUND;
    // For example, a REG_DWORD value read with only RRF_RT_REG_SZ set gives
    // ERROR_UNSUPPORTED_TYPE.
    const bool allowed = (value->type == REG_SZ && (flags & RRF_RT_REG_SZ) != 0) ||
                         (value->type == REG_DWORD && (flags & RRF_RT_REG_DWORD) != 0);
    if (!allowed) return ERROR_UNSUPPORTED_TYPE;
    return answerValue(*value, type, data, size);
}

LSTATUS RegSetValueExW(HKEY key, const std::wstring& valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD size) {
    const auto handle = resolve(key);
    if (!handle) return ERROR_INVALID_HANDLE;
    if (const LSTATUS status = checkWritable(*handle); status != ERROR_SUCCESS) return status;
    if (!data && size != 0) return ERROR_INVALID_PARAMETER;
    Value value;
    value.name = valueName;
    value.type = type;
    if (type == REG_SZ) {
        // size is in bytes and any partial trailing character is dropped. With 4-byte wchar_t, 12
        // bytes holding L"ab\0" give 3 units, cut to "ab" below.
        const std::size_t count = size / sizeof(wchar_t);
        std::wstring text(count, L'\0');
        if (count) std::memcpy(text.data(), data, count * sizeof(wchar_t));
        // Stored texts end at their terminating NUL.
        if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
        value.text = std::move(text);
    } else if (type == REG_DWORD) {
        // A DWORD must be exactly 4 bytes, no more and no less.
        if (size != 4) return ERROR_INVALID_PARAMETER;
        std::memcpy(&value.number, data, 4);
    } else {
        return ERROR_UNSUPPORTED_TYPE;
    }
    const LSTATUS status = changeUser(*handle, [&](Key& stored) {
        stored.set(value);
        return ERROR_SUCCESS;
    });
    return status;
}

LSTATUS RegDeleteValueW(HKEY key, const std::wstring& valueName) {
    const auto handle = resolve(key);
    if (!handle) return ERROR_INVALID_HANDLE;
    if (const LSTATUS status = checkWritable(*handle); status != ERROR_SUCCESS) return status;
    const LSTATUS status =
        changeUser(*handle, [&](Key& stored) { return stored.erase(valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    return status;
}

LSTATUS RegCloseKey(HKEY key) {
    // Closing a root is a harmless success.
    if (isPredefined(key)) return ERROR_SUCCESS;
    {
        std::lock_guard lock(handlesMutex());
        // The handle is unregistered under the lock before it is deleted, so a second close gets
        // ERROR_INVALID_HANDLE instead of a second delete.
        if (openHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

bool keyExists(HKEY root, const std::wstring& subKey) {
    HKEY key = nullptr;
    // Opening with KEY_READ means the write-access refusal never applies, so only a missing key or
    // a bad root gives false.
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

namespace {
// This writes straight into the machine view, building it first if needed and creating the key
// with its parents. The change lasts until the next resetMachineView.
void changeMachine(const std::wstring& subKey, const std::function<void(Key&)>& apply) {
    std::lock_guard lock(internal::machineViewMutex());
    Key* key = nullptr;
    internal::machineViewLocked().create(subKey, &key);
    apply(*key);
}
}  // namespace

void setMachineString(const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value) {
    changeMachine(subKey, [&](Key& key) { key.set(Value{valueName, REG_SZ, value, 0}); });
}

void setMachineDwordForTesting(const std::wstring& subKey, const std::wstring& valueName, DWORD value) {
    changeMachine(subKey, [&](Key& key) { key.set(Value{valueName, REG_DWORD, {}, value}); });
}

void removeMachineValueForTesting(const std::wstring& subKey, const std::wstring& valueName) {
    changeMachine(subKey, [&](Key& key) { key.erase(valueName); });
}

void resetMachineViewForTesting() { internal::resetMachineView(); }

// This redirects where UserStore keeps the current user's keys.
void setStoreDirectoryForTesting(const std::filesystem::path& folder) {
    internal::UserStore::instance().setDirectory(folder);
}

std::filesystem::path storeFile() { return internal::UserStore::instance().file(); }

}  // namespace platform::registry
