/*
 * Writes tray icon image bytes as icon.png to a per-user folder and returns its path as an Icon,
 * or removes that file and then its folder. The folder is "$XDG_RUNTIME_DIR/<applicationId>" when
 * that variable is set and non-empty, else the caller's fallback; with neither, nothing is
 * written.
 */
#include "platform/tray/IconFile.h"

#include "platform/files/StagedFile.h"
#include "platform/log/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform::tray {

Icon writeIconFile(std::string_view image, const std::string& applicationId,
                   const std::filesystem::path& fallbackFolder) {
    std::filesystem::path folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        folder = std::filesystem::path(runtime) / applicationId;
    else if (!fallbackFolder.empty())
        folder = fallbackFolder;
    else
        return {};
    std::error_code error;
    // Errors of creating the folder or setting its mode are not checked; such a failure surfaces
    // as a failed write below.
    std::filesystem::create_directories(folder, error);
    // replace leaves exactly read, write and search for the owner, taking group and other bits
    // away.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    const std::filesystem::path path = folder / "icon.png";
    const auto size = std::filesystem::file_size(path, error);
    // Only the byte count is compared: a missing file sets error and is written, a file of the
    // same size is kept without reading it.
    if (error || size != image.size()) {
        if (!platform::files::writeFileAtomically(path, image)) {
            // Read at once, before the logging can change errno.
            const int failure = errno;
            LOG_ERROR << "Unable to write " << path << ": " << std::strerror(failure);
            return {};
        }
    }
    return path.string();
}

void removeIconFile(const Icon& file) {
    if (file.empty()) return;
    const std::filesystem::path path(file);
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) {
        LOG_WARNING << "Unable to remove " << path << ": " << error.message();
        return;
    }
    // Removing a folder fails unless it is empty; that error is left unreported.
    std::filesystem::remove(path.parent_path(), error);  // only when empty
}

}  // namespace platform::tray
