/*
 * Stages a file's new contents in a hidden temporary beside the target and renames it into place
 * after syncing, so the target holds either its old bytes or all the new ones. Construction
 * creates the temporary, write appends, and commit syncs, renames and syncs the folder. An
 * uncommitted StagedFile removes its temporary when destroyed.
 */
#include "platform/files/StagedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

StagedFile::StagedFile(std::filesystem::path target, mode_t mode, const FileCalls& calls)
    : target_(std::move(target)), calls_(&calls) {
    auto folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    // mkostemp replaces the six X's with a unique suffix; using the target's own folder keeps the
    // rename on one file system.
    temporary_ = (folder / temporaryPrefix(target_)).string() + "XXXXXX";
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) return;
    // On failure the temporary is removed and fchmod's errno is restored for the caller, leaving
    // fd_ at -1 so write and commit fail.
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(temporary_.c_str());
        fd_ = -1;
        errno = error;
    }
}

std::string StagedFile::temporaryPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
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
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool StagedFile::commit(Replace replace) {
    if (fd_ < 0) return false;
    // The data reaches the disk before the rename can: a power cut never leaves an empty or
    // partial file in the target's place.
    bool ok = calls_->sync(fd_) == 0;
    int error = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // The descriptor is closed either way; -1 keeps the destructor from closing it again.
    fd_ = -1;
    if (ok) {
        // Replace::never fails with EEXIST when the target exists.
        const unsigned flags = replace == Replace::never ? RENAME_NOREPLACE : 0;
        if (calls_->rename(temporary_.c_str(), target_.c_str(), flags) != 0) {
            ok = false;
            error = errno;
        }
    }
    if (!ok) {
        ::unlink(temporary_.c_str());
        errno = error;
        return false;
    }
    // The rename itself survives a power cut only once the folder is on disk too.
    auto folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The folder sync's result is not checked; commit succeeds once the rename has.
    if (dir >= 0) {
        calls_->sync(dir);
        ::close(dir);
    }
    return true;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         const FileCalls& calls) {
    StagedFile file(target, mode, calls);
    return file.write(bytes) && file.commit();
}

}  // namespace platform::files
