/*
 * Takes a single-instance lock as an exclusive, non-blocking flock on a per-user file.
 * defaultFolder picks the folder from the environment, and fileName turns the name into a file
 * name that cannot leave that folder. The constructor creates the folder, locks the file through
 * lockAtPath and keeps the descriptor it returns in fd, which isHeld reads. The destructor does
 * nothing when fd is negative; otherwise it unlinks the file before closing the descriptor.
 */
#include "common/InstanceLock.h"

#include "platform/files/PathLock.h"
#include "platform/log/Log.h"
#include "utils/Text.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace common {

// Only absolute values count: an empty or relative variable falls through to the next choice, and
// without an absolute HOME the folder is /tmp/.cache/orbelin.
std::filesystem::path InstanceLock::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return runtime;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::filesystem::path(cache) / "orbelin";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home == '/' ? home : "/tmp") / ".cache" / "orbelin";
}

std::string InstanceLock::fileName(const std::wstring& name) {
    // A GUID's braces and dashes are harmless; anything that could leave the folder is not.
    std::string result;
    // Works on UTF-8 bytes, so every byte of a non-ASCII character becomes its own '_'; for
    // example "a/b.c" gives "a_b_c.lock".
    for (const char c : utils::toUtf8(name)) {
        const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          c == '-' || c == '_' || c == '{' || c == '}';
        result += safe ? c : '_';
    }
    return result + ".lock";
}

InstanceLock::InstanceLock(const std::filesystem::path& folder, const std::wstring& name)
    : path_(folder / fileName(name)) {
    std::error_code error;
    // The mode is set only when this call created the folder, so an existing folder keeps its own;
    // errors land in error and are not raised, so an unusable folder shows up as the open failure
    // below.
    if (std::filesystem::create_directories(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    // The holder removes the file at its exit.
    const auto lock = platform::files::lockAtPath(path_, LOCK_EX | LOCK_NB, 8);
    // fd is taken whatever the outcome; only the open and replaced failures are logged, and any
    // other outcome passes silently.
    fd = lock.fd;
    if (lock.failure == platform::files::PathLock::Failure::open) {
        LOG_ERROR << "Failed to open the instance lock " << path_.string() << ": "
                  << std::strerror(lock.error);
    } else if (lock.failure == platform::files::PathLock::Failure::replaced) {
        LOG_ERROR << "Failed to take the instance lock " << path_.string()
                  << ": its file keeps being replaced";
    }
}

InstanceLock::~InstanceLock() {
    if (fd < 0) return;
    // Removed while still held, so no other start can have locked this file meanwhile.
    ::unlink(path_.c_str());
    ::close(fd);
}

}  // namespace common
