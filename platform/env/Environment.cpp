#include "platform/env/Environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::env {
namespace {

struct Published {
    std::mutex mutex;
    // Every array and entry ever published: a reader may still hold any of them. Kept reachable,
    // so that leak checkers do not count them.
    std::vector<std::unique_ptr<char*[]>> arrays;
    std::vector<std::unique_ptr<char[]>> entries;
};

// Never destroyed: threads may read the environment until the process ends.
Published& published() {
    static auto* kept = new Published;
    return *kept;
}

bool names(const char* entry, const std::string& name) {
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<char*> current() {
    std::vector<char*> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.push_back(*entry);
    return entries;
}

char* keep(Published& p, const std::string& name, const std::string& value) {
    const std::string text = name + "=" + value;
    auto entry = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(entry.get(), text.c_str(), text.size() + 1);
    p.entries.push_back(std::move(entry));
    return p.entries.back().get();
}

// Built whole and kept before it becomes visible, in one store: a failed allocation leaves the
// environment as it was, and never frees an array that `environ` names.
void publish(Published& p, const std::vector<char*>& entries) {
    auto array = std::make_unique<char*[]>(entries.size() + 1);
    std::copy(entries.begin(), entries.end(), array.get());
    array[entries.size()] = nullptr;
    p.arrays.push_back(std::move(array));
    __atomic_store_n(&environ, p.arrays.back().get(), __ATOMIC_RELEASE);
}

}  // namespace

void set(const std::vector<std::pair<std::string, std::string>>& values, bool overwrite) {
    Published& p = published();
    std::lock_guard lock(p.mutex);
    std::vector<char*> entries = current();
    for (const auto& [name, value] : values) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](char* e) { return names(e, name); });
        if (found == entries.end())
            entries.push_back(keep(p, name, value));
        else if (overwrite)
            *found = keep(p, name, value);
    }
    publish(p, entries);
}

void unset(const std::string& name) {
    take(name);
}

std::optional<std::string> take(const std::string& name) {
    Published& p = published();
    std::lock_guard lock(p.mutex);
    std::vector<char*> entries = current();
    std::optional<std::string> value;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](char* e) { return names(e, name); });
    if (found != entries.end()) value = std::string(*found + name.size() + 1);
    std::erase_if(entries, [&](char* e) { return names(e, name); });
    publish(p, entries);
    return value;
}

}  // namespace platform::env
