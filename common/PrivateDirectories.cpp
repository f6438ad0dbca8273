/*
 * Creates folders of mode 0700 one level at a time, finds a temporary folder that this user alone
 * owns, and builds the path of a file next to a module's file.
 */
#include "common/PrivateDirectories.h"

#include "utils/Paths.h"
#include "utils/Text.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace common {

bool createPrivateDirectories(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    std::filesystem::path current;
    // Creates one component at a time, so each new level gets 0700 from mkdir itself (as masked by
    // the umask); an existing folder is passed over, and an existing non-folder stops the walk
    // with not_a_directory.
    for (const auto& part : path) {
        current /= part;
        if (part.empty() || ::mkdir(current.c_str(), 0700) == 0) continue;
        // errno is saved at once, because is_directory may change it.
        const int error = errno;
        if (error == EEXIST) {
            if (std::filesystem::is_directory(current, ec)) continue;
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            return false;
        }
        ec.assign(error, std::generic_category());
        return false;
    }
    return true;
}

std::filesystem::path privateTempFolder(const std::string& name) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    const auto folder = base / (name + "-" + std::to_string(::geteuid()));
    // If mkdir fails for any reason other than the folder existing, the shared temporary folder is
    // used instead.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base;
    // Someone else's folder or link under a shared name is never used.
    struct stat info {};
    // lstat does not follow a link, so a link fails the directory test; a folder of another owner,
    // or one with any group or other permission bit set, is rejected too.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return base;
    return folder;
}

std::wstring siblingPath(const std::wstring& modulePath, const std::wstring& name) {
    std::wstring folder;
    // For "/opt/app//run", end skips the doubled separator and the folder is "/opt/app"; for
    // "/run" it stays "/"; with no separator the folder is empty and the name alone is returned.
    const auto last = modulePath.find_last_of(L"\\/");
    if (last != std::wstring::npos) {
        const auto end = modulePath.find_last_not_of(L"\\/", last);
        // A file in the root keeps the root with its separator.
        folder = end == std::wstring::npos ? modulePath.substr(0, last + 1) : modulePath.substr(0, end + 1);
    }
    return utils::pathToWide(utils::fromWide(folder) / utils::fromWide(name));
}

}  // namespace common
