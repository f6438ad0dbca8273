/*
 * Keeps one registry root in memory as a map from folded, normalised key paths to keys, each
 * holding its values in the order they were first set. Names and paths compare case-insensitively
 * through fold, while the spelling first written is kept in Key::path and Value::name. Every
 * lookup normalises its path first, so "\\a\\\\B" and "A\\b" reach the same key. create inserts
 * every missing ancestor, so a key's parent chain is always present in the map.
 */
#include "platform/registry/Hive.h"

#include <glib.h>

namespace platform::registry::internal {

// This is a linear scan. set never adds a second value whose name folds the same, so at most one
// value matches.
const Value* Key::find(std::wstring_view name) const {
    const std::wstring folded = fold(name);
    for (const auto& value : values) {
        if (fold(value.name) == folded) return &value;
    }
    return nullptr;
}

// The mutable overload reuses the const search; the const_cast only restores the constness this
// object already lacks.
Value* Key::find(std::wstring_view name) {
    return const_cast<Value*>(static_cast<const Key*>(this)->find(name));
}

void Key::set(Value value) {
    // Replacing keeps the stored spelling: setting "VALUE" over "Value" keeps the name "Value"
    // with the new data.
    if (Value* existing = find(value.name)) {
        value.name = existing->name;
        *existing = std::move(value);
    } else {
        values.push_back(std::move(value));
    }
}

// Only the first match is removed, and false means no value had that name.
bool Key::erase(std::wstring_view name) {
    const std::wstring folded = fold(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (fold(it->name) == folded) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

const Key* Hive::find(std::wstring_view path) const {
    // An empty path resolves to this shared, always-empty key when the root was never created in
    // keys_. Only this const overload does so.
    static const Key root;
    const std::wstring normal = normalizePath(path);
    auto it = keys_.find(fold(normal));
    if (it != keys_.end()) return &it->second;
    return normal.empty() ? &root : nullptr;
}

Key* Hive::find(std::wstring_view path) {
    auto it = keys_.find(fold(normalizePath(path)));
    return it == keys_.end() ? nullptr : &it->second;
}

// For "A\\B\\C" the loop inserts "A", then "A\\B", then "A\\B\\C", each only if missing. The
// result reports only whether the last one was new.
bool Hive::create(std::wstring_view path, Key** key) {
    const std::wstring normal = normalizePath(path);
    bool created = false;
    std::size_t pos = 0;
    // The root and every parent exist as keys of their own.
    while (true) {
        // For an empty path the first find gives npos, so the single prefix "" is the root key
        // itself.
        const std::size_t next = normal.find(L'\\', pos);
        const std::wstring prefix = normal.substr(0, next);
        auto [it, inserted] = keys_.try_emplace(fold(prefix));
        // The path is set only on insertion, so the first spelling written sticks.
        if (inserted) it->second.path = prefix;
        if (next == std::wstring::npos) {
            created = inserted;
            if (key) *key = &it->second;
            break;
        }
        pos = next + 1;
    }
    return created;
}

std::wstring fold(std::wstring_view text) {
    std::wstring result;
    result.reserve(text.size());
    for (wchar_t c : text) {
        // Each code unit is upper-cased by GLib on its own. Characters without a simple upper-case
        // form stay unchanged.
        result.push_back(static_cast<wchar_t>(g_unichar_toupper(static_cast<gunichar>(c))));
    }
    return result;
}

std::wstring normalizePath(std::wstring_view path) {
    std::wstring result;
    std::size_t pos = 0;
    // Using <= lets the text after the last backslash count as a component. The loop ends once pos
    // steps past the end, so "a\\b" stays "a\\b".
    while (pos <= path.size()) {
        std::size_t next = path.find(L'\\', pos);
        if (next == std::wstring_view::npos) next = path.size();
        if (next > pos) {
            if (!result.empty()) result.push_back(L'\\');
            result.append(path.substr(pos, next - pos));
        }
        pos = next + 1;
    }
    return result;
}

}  // namespace platform::registry::internal
