#include "platform/files/SetAside.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <stdio.h>

namespace platform::files {

std::filesystem::path setAside(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    const std::string stem = file.string() + ".corrupt-" + std::to_string(std::time(nullptr));
    constexpr int kAttempts = 100;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const std::filesystem::path target = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        // No plain rename: it would replace a file set aside earlier in the same second.
        int result = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: test first, then rename.
            std::error_code ignored;
            if (std::filesystem::exists(target, ignored)) {
                errno = EEXIST;
            } else {
                result = std::rename(file.c_str(), target.c_str());
            }
        }
        if (result == 0) return target;
        if (errno != EEXIST) {
            error.assign(errno, std::generic_category());
            return {};
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

}  // namespace platform::files
