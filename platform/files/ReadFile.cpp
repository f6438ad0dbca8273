#include "platform/files/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::files {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

  private:
    int fd_;
};

FileRead failed(FileState state, int error) {
    FileRead read;
    read.state = state;
    read.error = error;
    return read;
}

// Opens and looks at the file; on a regular file `fd` holds it open.
FileRead open(const std::filesystem::path& path, int& fd) {
    // A FIFO without a writer or a device would hold a plain open; a terminal never becomes the
    // program's own.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return failed(FileState::missing, error);
        // A socket or a device without a driver opens for no one (ENXIO, ENODEV): what it is, still.
        if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
            return failed(FileState::unreadable, error);
    } else if (::fstat(fd, &info) != 0) {
        return failed(FileState::unreadable, errno);
    }
    FileRead read;
    read.mode = info.st_mode;
    if (!S_ISREG(info.st_mode)) {
        read.state = FileState::notRegular;
        return read;
    }
    read.state = FileState::regular;
    read.size = static_cast<std::uint64_t>(info.st_size);
    return read;
}

}  // namespace

std::string FileRead::kind() const {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a file";
}

std::string FileRead::reason(std::uint64_t maxBytes) const {
    switch (state) {
        case FileState::regular:
            return "is a regular file";
        case FileState::missing:
            return "is missing";
        case FileState::notRegular:
            return "is " + kind() + ", not a regular file";
        case FileState::tooLarge:
            return "has " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
        case FileState::unreadable:
            break;
    }
    return std::string("can't be read: ") + std::strerror(error);
}

FileRead readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    int fd = -1;
    FileRead read = open(path, fd);
    const Descriptor held(fd);
    if (!read.ok()) return read;
    if (read.size > maxBytes) {
        read.state = FileState::tooLarge;
        return read;
    }
    // One byte beyond the bound tells a file that grew past it since the look; a file that tells no
    // size (those of /proc) is read as it comes, up to the bound.
    const std::uint64_t limit = maxBytes + 1;
    std::string& bytes = read.bytes;
    bytes.resize(static_cast<std::size_t>(std::min(limit, read.size + 1)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= limit) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 2 * bytes.size() + 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(FileState::unreadable, errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) {
        read.state = FileState::tooLarge;
        read.size = std::max<std::uint64_t>(read.size, filled);
        bytes.clear();
        return read;
    }
    bytes.resize(filled);
    read.size = filled;
    return read;
}

FileRead checkRegularFile(const std::filesystem::path& path) {
    int fd = -1;
    FileRead read = open(path, fd);
    const Descriptor held(fd);
    return read;
}

}  // namespace platform::files
