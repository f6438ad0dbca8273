/*
 * Reads and writes whole files. Reads go through readRegularFile with the kMaxReadFileBytes cap
 * and turn every failure into a runtime_error. Writes go through replaceFile, which keeps an
 * existing file's permission bits, uses 0600 for a new file, and then writes atomically. Appending
 * reads the old contents and writes old plus new as one replacement. getFileTimestamp formats a
 * file's birth time, or its modification time when birth time is unavailable, in UTC.
 */
#include "utils/Files.h"

#include "platform/files/ReadFile.h"
#include "platform/files/StagedFile.h"
#include "platform/log/Log.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace utils {
namespace {

std::runtime_error openError(const std::filesystem::path& path) {
    return std::runtime_error("Unable to open \"" + path.string() + "\" file");
}

// A new file is readable by the user only; an existing one keeps its mode. On failure: false,
// errno set, the target untouched.
bool replaceFile(const std::filesystem::path& path, std::string_view bytes) {
    struct stat old {};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits but drops the
    // file-type bits of st_mode.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    return platform::files::writeFileAtomically(path, bytes, mode);
}

}  // namespace

bool writeBinaryFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return writeBinaryFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool writeBinaryFile(const std::filesystem::path& path, std::string_view bytes) {
    if (replaceFile(path, bytes)) return true;
    // errno is saved before logging, since the logging could change it.
    const int error = errno;
    LOG_ERROR << "Unable to write " << path << ": " << std::strerror(error);
    return false;
}

std::string readFileContent(const std::filesystem::path& path) {
    auto read = platform::files::readRegularFile(path, kMaxReadFileBytes);
    if (read.ok()) return std::move(read.bytes);
    // A missing file keeps the plain message; any other failure appends the reason the reader
    // gives.
    if (read.state == platform::files::FileState::missing) throw openError(path);
    throw std::runtime_error(std::string(openError(path).what()) + ", which " + read.reason(kMaxReadFileBytes));
}

void writeTextFile(const std::filesystem::path& path, std::string_view text, std::ios_base::openmode mode) {
    std::string contents;
    if ((mode & std::ios::app) != 0) {
        std::error_code ec;
        // An error from exists counts as absence, so the append starts from empty text. A file
        // that exists but cannot be read throws here, and nothing is written.
        if (std::filesystem::exists(path, ec)) contents = readFileContent(path);
    }
    contents.append(text);
    if (!replaceFile(path, contents)) throw openError(path);
}

std::string getFileTimestamp(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0) return {};
    // A directory gives empty text, the same as a failed statx.
    if (S_ISDIR(info.stx_mode)) return {};
    const auto seconds = static_cast<std::time_t>((info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec
                                                                                     : info.stx_mtime.tv_sec);
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc)) return {};
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. Every field is zero-padded to
    // a fixed width.
    return fmt::format("{0:0>4}-{1:0>2}-{2:0>2}T{3:0>2}:{4:0>2}:{5:0>2}", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace utils
