#pragma once
// A damaged file that the program would otherwise overwrite is kept beside it for a look by hand.

#include <filesystem>
#include <system_error>

namespace platform::files {

// Renames the file to "<name>.corrupt-<Unix seconds>" in its folder ("-2", "-3" ... appended when
// that name is taken, so an earlier one is never replaced). Returns the new path, or an empty one
// with the error set when the file could not be moved.
std::filesystem::path setAside(const std::filesystem::path& file, std::error_code& error);

}  // namespace platform::files
