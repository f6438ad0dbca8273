#pragma once

#include "platform/files/FileCalls.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::files {

// A file written beside its target (in the same folder, so that the rename is atomic) and put in
// its place only by commit: a reader never sees a part of it, and one destroyed uncommitted is
// removed. After a failure errno says why. The one way the program replaces a file.
class StagedFile {
  public:
    enum class Replace { existing, never };

    // Creates the temporary file with the mode; isOpen() tells whether that worked. The calls
    // outlive the file.
    explicit StagedFile(std::filesystem::path target, mode_t mode = 0600,
                        const FileCalls& calls = FileCalls::system());
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool write(std::string_view bytes);
    // How the names of its temporary files begin, for removing those a dead writer left.
    static std::string temporaryPrefix(const std::filesystem::path& target);

    // Bytes written so far.
    std::uint64_t size() const { return size_; }
    // Flushes the file to disk, renames it over the target and flushes the folder; with
    // Replace::never an existing target is kept and the commit fails (EEXIST).
    bool commit(Replace replace = Replace::existing);

  private:
    std::filesystem::path target_;
    const FileCalls* calls_;
    std::string temporary_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Replaces the file's contents whole through a StagedFile with the mode; on failure false, errno
// set and the target untouched.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600,
                         const FileCalls& calls = FileCalls::system());

}  // namespace platform::files
