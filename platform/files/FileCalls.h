#pragma once

namespace platform::files {

// The calls by which a StagedFile makes its bytes and its rename last: the system's, or a test's
// that sees their order (the data on disk before the rename, the folder after it).
class FileCalls {
  public:
    virtual ~FileCalls() = default;
    // fsync(2).
    virtual int sync(int fd) const;
    // renameat2(2) of two paths, with RENAME_* flags.
    virtual int rename(const char* from, const char* to, unsigned flags) const;

    static const FileCalls& system();
};

}  // namespace platform::files
