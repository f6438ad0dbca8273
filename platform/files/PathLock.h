#pragma once
// An flock on a file that its holders remove when they let go, so none stays behind.

#include <filesystem>

namespace platform::files {

struct PathLock {
    enum class Failure { none, open, lock, replaced };
    int fd = -1;  // the locked file, or -1
    Failure failure = Failure::none;
    int error = 0;  // errno of a failed open or flock; EAGAIN when the file kept being replaced
};

// Opens (created 0600, never through a link) and flocks the file at `path` with `operation`, then
// makes sure the file it locked is still the one at the path: a lock on a file that a holder removed
// meanwhile locks nothing, and is taken again on the new one, `attempts` times at most.
PathLock lockAtPath(const std::filesystem::path& path, int operation, int attempts);

}  // namespace platform::files
