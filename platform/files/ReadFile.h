#pragma once
// The one way the program reads a file it keeps (its settings, its registry store, its crash
// reports): never blocked by what stands at the path, never more than a bound.

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::files {

enum class FileState {
    regular,     // a regular file within the bound (read whole by readRegularFile)
    missing,     // nothing at the path
    notRegular,  // a folder, a FIFO, a socket or a device: never read, never waited on
    tooLarge,    // a regular file beyond the bound: not read
    unreadable,  // open, stat or read failed; error says why
};

struct FileRead {
    FileState state = FileState::unreadable;
    int error = 0;           // errno when unreadable
    std::uint64_t size = 0;  // the file's size when tooLarge
    unsigned mode = 0;       // st_mode of what stands at the path, when it could be looked at
    std::string bytes;       // the whole file when regular

    bool ok() const { return state == FileState::regular; }
    // What stands at the path: "a folder", "a FIFO", "a socket", "a device" or "a file".
    std::string kind() const;
    // For a record: "is a FIFO, not a regular file", "has 52428800 bytes, more than 1048576" ...
    std::string reason(std::uint64_t maxBytes) const;
};

// Opens without waiting (O_NONBLOCK: a FIFO or a device opens at once) and decides on the opened
// file itself (fstat), so what the path names can't change in between: a regular file of at most
// maxBytes is read whole; anything else is reported, unread. A file that grows beyond the bound
// while it is read is tooLarge too.
FileRead readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

// The same look at the path for a file that another library opens (the database): the state, with
// nothing read and no bound (regular, missing, notRegular or unreadable).
FileRead checkRegularFile(const std::filesystem::path& path);

}  // namespace platform::files
