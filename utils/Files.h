#pragma once
// Whole-file reading and writing, a file's creation time.

#include <cstdint>
#include <filesystem>
#include <ios>
#include <span>
#include <string>
#include <string_view>

namespace utils {

// Replaces the file's contents atomically (temporary file in the same folder, then rename).
// A failure is logged and answered with false.
bool writeBinaryFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool writeBinaryFile(const std::filesystem::path& path, std::string_view bytes);

// Files read whole are read up to this: what the program writes as text is its plain JSON
// settings, which are never read beyond this either.
inline constexpr std::uint64_t kMaxReadFileBytes = 16 * 1024 * 1024;

// The whole file as bytes; std::runtime_error "Unable to open \"<path>\" file", also when what
// stands at the path is not a regular file or holds more than kMaxReadFileBytes (followed by why).
std::string readFileContent(const std::filesystem::path& path);

// Writes the text with the given mode (std::ios::app keeps the old contents in front), atomically;
// std::runtime_error "Unable to open \"<path>\" file" on failure, also when what stands at the path
// is not a regular file or holds more than kMaxReadFileBytes to append to (left as it is).
void writeTextFile(const std::filesystem::path& path, std::string_view text,
                   std::ios_base::openmode mode = std::ios::out | std::ios::trunc);

// Creation time (birth time, else last change) in UTC as "YYYY-MM-DDTHH:MM:SS"; empty on failure.
std::string getFileTimestamp(const std::filesystem::path& path);

}  // namespace utils
