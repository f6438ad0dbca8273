#include "common/InstanceLock.h"

#include "platform/log/Log.h"
#include "utils/Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace common {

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
    if (std::filesystem::create_directories(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    // The holder removes the file at its exit: a lock taken on a file that is no longer at the
    // path (removed after this open) locks nothing, and is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int file = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file < 0) {
            const int failure = errno;
            LOG_ERROR << "Failed to open the instance lock " << path_.string() << ": "
                      << std::strerror(failure);
            return;
        }
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            ::close(file);
            return;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(file, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd = file;
            return;
        }
        ::close(file);
    }
    LOG_ERROR << "Failed to take the instance lock " << path_.string() << ": its file keeps being replaced";
}

InstanceLock::~InstanceLock() {
    if (fd < 0) return;
    // Removed while still held, so no other start can have locked this file meanwhile.
    ::unlink(path_.c_str());
    ::close(fd);
}

}  // namespace common
