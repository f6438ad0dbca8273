/*
 * Stages a file's new contents under a hidden temporary name beside the target and renames it into
 * place on commit, so the target is either the old file or the whole new one. The constructor
 * creates the file, write appends to it, and commit flushes, closes and renames it; a failed step,
 * or destruction before commit, removes the temporary file. fd_ of -1 marks a closed or failed
 * object.
 */
#include "utils/StagedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace utils {

StagedFile::StagedFile(std::filesystem::path target, mode_t mode) : target_(std::move(target)) {
    auto folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    // For "/etc/app.conf" this gives "/etc/.app.conf.tmp-XXXXXX"; mkostemp replaces the six X's in
    // place.
    temporary_ = (folder / ("." + target_.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) return;
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(temporary_.c_str());
        fd_ = -1;
        errno = error;
    }
}

StagedFile::~StagedFile() {
    if (fd_ < 0) return;
    const int error = errno;
    ::close(fd_);
    ::unlink(temporary_.c_str());
    errno = error;
}

bool StagedFile::write(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool StagedFile::commit(Replace replace) {
    if (fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    int error = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    fd_ = -1;
    if (ok) {
        // With Replace::never an existing target makes the rename fail instead of being
        // overwritten.
        const unsigned flags = replace == Replace::never ? RENAME_NOREPLACE : 0;
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), flags) != 0) {
            ok = false;
            error = errno;
        }
    }
    if (!ok) {
        ::unlink(temporary_.c_str());
        errno = error;
    }
    return ok;
}

}  // namespace utils
