#pragma once
// In-memory form of one registry root: keys by folded path, each with its values.

#include "platform/registry/Registry.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::internal {

struct Value {
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
};

struct Key {
    std::wstring path;  // as first written
    std::vector<Value> values;

    const Value* find(std::wstring_view name) const;
    Value* find(std::wstring_view name);
    void set(Value value);
    bool erase(std::wstring_view name);
};

class Hive {
  public:
    // The root ("") always exists.
    const Key* find(std::wstring_view path) const;
    Key* find(std::wstring_view path);
    // Creates the key and its missing parents; true when the key itself was new.
    bool create(std::wstring_view path, Key** key);
    const std::map<std::wstring, Key>& keys() const { return keys_; }

  private:
    std::map<std::wstring, Key> keys_;  // by folded, normalised path
};

// Upper-cased text, the way the registry compares names.
std::wstring fold(std::wstring_view text);
// Backslash-separated with empty components dropped ("\\A\\\\B\\" -> "A\\B").
std::wstring normalizePath(std::wstring_view path);

}  // namespace platform::registry::internal
