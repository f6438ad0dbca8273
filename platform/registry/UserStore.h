#pragma once
// The user's part of the registry: a JSON file changed atomically under an exclusive file lock.

#include "platform/registry/Hive.h"

#include <filesystem>
#include <functional>

namespace platform::registry::internal {

class UserStore {
public:
    static UserStore& instance();

    void setDirectory(const std::filesystem::path& folder);  // empty: the default folder
    std::filesystem::path file() const;

    // A snapshot of the stored keys (read under a shared lock).
    Hive read() const;
    // Re-reads the file under the exclusive lock, applies the change and, when it answers
    // ERROR_SUCCESS, writes the file atomically. Answers the change's code or
    // ERROR_REGISTRY_IO_FAILED when the file can't be written.
    LSTATUS change(const std::function<LSTATUS(Hive&)>& apply);

private:
    std::filesystem::path folder() const;

    std::filesystem::path override_;
};

// The JSON text of a hive and back. A value's JSON string is REG_SZ, a number REG_DWORD.
std::string toJson(const Hive& hive);
Hive fromJson(const std::string& text);  // throws on malformed text

}  // namespace platform::registry::internal
