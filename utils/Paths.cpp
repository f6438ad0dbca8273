/*
 * Finds where the program's files live. GetModulePath resolves a module address through dladdr1's
 * link map, or the program itself through /proc/self/exe, and getModuleDir takes the parent
 * folder. GetFolderPath and GetProgramFolder take the user folders from GLib and create them with
 * mode 0700. GetAppDataPath chooses between a "data" folder beside the program and the user's data
 * folder. moveEarlierFiles carries entries between folders, copying and removing when a rename
 * fails. Failures are logged with codes from win32FromErrno and answered with an empty path.
 */
#include "utils/Paths.h"

#include "platform/log/Log.h"
#include "utils/ErrorMessage.h"
#include "utils/Text.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace utils {
namespace {

// readlink without a length limit.
bool readLink(const char* link, std::string& target) {
    // readlink neither NUL-terminates nor reports truncation, so a result that fills the buffer
    // may be cut off. The buffer doubles from 512 until the answer is shorter than it, and the
    // loop gives up at 65536 with ENAMETOOLONG.
    std::vector<char> buffer(512);
    while (true) {
        const ssize_t n = ::readlink(link, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buffer.size() >= 65536) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// HRESULT_FROM_WIN32.
std::int32_t hresultFromWin32(std::uint32_t code) {
    // The low 16 bits of the code go under the 0x80070000 prefix, so code 5 becomes 0x80070005,
    // and zero stays zero.
    return code == 0 ? 0 : static_cast<std::int32_t>(0x80070000u | (code & 0xFFFFu));
}

}  // namespace

std::filesystem::path fromWide(const std::wstring& text) { return std::filesystem::path(toUtf8(text)); }

std::wstring pathToWide(const std::filesystem::path& path) { return toWide(std::string_view(path.native())); }

std::filesystem::path GetModulePath(const void* module) {
    std::string path;
    std::uint32_t code = 0;
    if (module) {
        Dl_info info{};
        link_map* map = nullptr;
        // A failed lookup, or a link map entry missing or without a name, is reported as code 126.
        if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map || !map->l_name) {
            code = 126;
        } else if (map->l_name[0] == '\0') {
            // Clearing module sends control to the /proc/self/exe read below.
            module = nullptr;  // the program itself has no name of its own in the link map
        } else if (map->l_name[0] == '/') {
            path = map->l_name;
        } else {
            code = 126;  // the vDSO: no file
        }
    }
    // This branch is reached for a null module or the program itself; readlink's errno becomes the
    // code.
    if (!module && !readLink("/proc/self/exe", path)) code = win32FromErrno(errno);
    if (code != 0) {
        LOG_ERROR << "Unable to get module path, code: " << code << ", message: " << ErrorMessage(code).message();
        return {};
    }
    return path;
}

std::filesystem::path getModuleDir(const void* module) {
    const auto path = GetModulePath(module);
    if (path.empty()) return {};
    return path.parent_path();
}

std::filesystem::path GetFolderPath(KnownFolder id) {
    const char* folder = nullptr;
    switch (id) {
    case KnownFolder::RoamingAppData: folder = g_get_user_data_dir(); break;
    case KnownFolder::State:
        folder = g_get_user_state_dir();
        break;
    case KnownFolder::Cache:
        folder = g_get_user_cache_dir();
        break;
    }
    // A null folder from GLib is reported as code 2, and a failed mkdir reports its errno
    // converted. The log prints the code in its 0x8007 form.
    if (!folder || g_mkdir_with_parents(folder, 0700) != 0) {
        const std::uint32_t code = folder ? win32FromErrno(errno) : 2;
        LOG_ERROR << "Unable to retrieve path, error code: " << hresultFromWin32(code);
        return {};
    }
    return folder;
}

std::filesystem::path GetProgramFolder(KnownFolder id) {
    const auto base = GetFolderPath(id);
    if (base.empty()) return {};
    const auto folder = base / "orbelin";
    // EEXIST counts as success, so repeated calls return the same folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int failure = errno;
        LOG_ERROR << "Unable to create directory: " << folder.string() << ", " << std::strerror(failure);
        return {};
    }
    return folder;
}

void moveEarlierFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::function<bool(const std::string& name)>& which) {
    std::error_code error;
    // Nothing moves when a path is empty, when from is not a directory, or when both name the same
    // folder.
    if (from.empty() || to.empty() || !std::filesystem::is_directory(from, error) ||
        std::filesystem::equivalent(from, to, error))
        return;
    // Names are collected first and moved afterwards, so renaming does not change the directory
    // while it is being iterated.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(from, error))
        if (which(entry.path().filename().string())) found.push_back(entry.path());
    for (const auto& path : found) {
        const auto target = to / path.filename();
        // symlink_status makes a dangling link at the target still count as taken, so it is never
        // replaced.
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
            LOG_WARNING << "Left " << path.string() << " in place: " << target.string() << " exists";
            continue;
        }
        std::filesystem::rename(path, target, error);
        if (!error) continue;
        // Another file system: copied, then the original removed.
        std::error_code copyError;
        std::filesystem::copy(path, target, std::filesystem::copy_options::recursive, copyError);
        if (copyError) {
            LOG_WARNING << "Unable to move " << path.string() << " to " << target.string() << ": "
                        << copyError.message();
            // A partial copy is removed so the target name stays free, and the original is left in
            // place.
            std::filesystem::remove_all(target, copyError);
            continue;
        }
        // The original is removed only after a complete copy; a failure to remove it is not
        // logged.
        std::filesystem::remove_all(path, copyError);
    }
}

bool IsWritable(const std::filesystem::path& path) {
    if (::access(path.c_str(), W_OK) == 0) return true;
    const int error = errno;
    // Read-only for this process: an answer, not a failure to find out.
    if (error == EACCES || error == EROFS || error == EPERM) return false;
    const std::uint32_t code = win32FromErrno(error);
    LOG_WARNING << "Unable to get folder permissions, code: " << code << ", message: " << ErrorMessage(code).message();
    return false;
}

std::filesystem::path GetAppDataPath() {
    // The roaming folder is passed as a function, so the user's data folder is only looked up, and
    // created, when no "data" folder exists beside the program.
    return GetAppDataPath(getModuleDir(), [] { return GetFolderPath(KnownFolder::RoamingAppData); });
}

std::filesystem::path GetAppDataPath(const std::filesystem::path& moduleDir,
                                     const std::function<std::filesystem::path()>& roamingFolder) {
    const auto dataPath = moduleDir / "data";
    if (!moduleDir.empty()) {
        // An existing "data" folder beside the program takes priority over the user's data folder.
        if (std::filesystem::exists(dataPath)) return dataPath;
    } else {
        LOG_WARNING << "Got empty module path, unable to create fallback folder";
    }
    const auto roaming = roamingFolder ? roamingFolder() : std::filesystem::path();
    if (!roaming.empty() && IsWritable(roaming)) return roaming;
    if (!moduleDir.empty()) {
        // With the roaming folder unusable, "data" is created beside the program. Its path is
        // returned even when mkdir fails, which is only logged.
        if (::mkdir(dataPath.c_str(), 0700) != 0 && errno != EEXIST) {
            const int failure = errno;
            LOG_ERROR << "Unable to create directory: " << dataPath.string() << ", "
                      << std::strerror(failure);
        }
        return dataPath;
    }
    // This is reached only with an empty module folder and no writable roaming folder.
    LOG_FATAL << "Unable to return AppData folder";
    return {};
}

}  // namespace utils
