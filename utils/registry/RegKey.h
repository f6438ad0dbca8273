#pragma once
// Owner of one open registry key. Value operations never raise: they log and answer neutrally.

#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>

namespace utils::registry {

using platform::registry::HKEY;
using platform::registry::REGSAM;

class RegKey {
public:
    // Access containing every bit of KEY_WRITE creates the key (and its parents) when missing.
    RegKey(HKEY root, std::wstring subKey, std::wstring valueName, REGSAM access);
    // "HKEY_CURRENT_USER\\Software\\..."; an unknown root name means HKEY_LOCAL_MACHINE; a path
    // without a backslash leaves the key unopened.
    RegKey(const std::string& path, REGSAM access);
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool isOpen() const { return handle_ != nullptr; }

    // An empty name stands for the key's valueName.
    bool exist(const std::wstring& name = {}) const;
    std::uint32_t getDwordValue(const std::wstring& name = {}) const;
    std::wstring getStringValue(const std::wstring& name = {}) const;
    bool setValue(const std::wstring& name, const std::wstring& value);
    void deleteValue(const std::wstring& name = {});

private:
    void open(HKEY root, REGSAM access);
    void create(HKEY root, REGSAM access);
    const std::wstring& nameOr(const std::wstring& name) const { return name.empty() ? valueName_ : name; }

    HKEY handle_ = nullptr;
    std::wstring subKey_;
    std::wstring valueName_;
};

}  // namespace utils::registry
