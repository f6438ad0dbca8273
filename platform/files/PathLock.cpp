/*
 * Takes an flock on the file at a path, then confirms by device and inode that the path still
 * names the locked file, and reopens when a holder removed it in between.
 */
#include "platform/files/PathLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

PathLock lockAtPath(const std::filesystem::path& path, int operation, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return {-1, PathLock::Failure::open, errno};
        int locked = 0;
        // A flock interrupted by a signal is retried; any other failure closes the file.
        while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int failure = errno;
            ::close(fd);
            return {-1, PathLock::Failure::lock, failure};
        }
        struct stat held = {};
        struct stat named = {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return {fd, PathLock::Failure::none, 0};
        ::close(fd);
    }
    // Every attempt found the file replaced.
    return {-1, PathLock::Failure::replaced, EAGAIN};
}

}  // namespace platform::files
