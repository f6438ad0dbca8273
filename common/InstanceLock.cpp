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

InstanceLock::InstanceLock(const std::filesystem::path& folder, const std::wstring& name) {
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    const auto path = folder / fileName(name);
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        const int failure = errno;
        LOG_ERROR << "Failed to open the instance lock " << path.string() << ": " << std::strerror(failure);
        return;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        ::close(file);
        return;
    }
    fd = file;
}

InstanceLock::~InstanceLock() {
    if (fd >= 0) ::close(fd);
}

}  // namespace common
