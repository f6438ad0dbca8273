/*
 * Keeps the crash-report folder. The first call fixes it from initial. Every call then checks that
 * it is a directory and, if it is not, creates it or switches to a private folder in the temporary
 * folder.
 */
#include "common/CrashDumpFolder.h"

#include "common/PrivateDirectories.h"

#include <cerrno>

namespace common {

CrashDumpFolder::CrashDumpFolder(std::string fallbackName_) : fallbackName(std::move(fallbackName_)) {}

std::filesystem::path CrashDumpFolder::get(const std::function<std::filesystem::path()>& initial) {
    // initial runs only once, even across threads; later calls ignore their argument.
    std::call_once(once, [&] { folder = initial(); });
    std::lock_guard lock(mutex);
    try {
        std::error_code ec;
        const auto status = std::filesystem::status(folder, ec);
        if (std::filesystem::is_directory(status)) return folder;
        // A path that is too long or invalid counts as missing, so creation is tried first and the
        // fallback is taken only if creation fails.
        const bool missing = status.type() == std::filesystem::file_type::not_found ||
                             ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
        // A file or another object under the name can't hold reports.
        if (!missing || !createPrivateDirectories(folder, ec)) folder = privateTempFolder(fallbackName);
    } catch (const std::exception&) {
        // The kept folder stays.
    }
    return folder;
}

}  // namespace common
