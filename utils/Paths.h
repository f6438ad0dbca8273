#pragma once
// Where the program file and the data folder are.
// Paths are std::filesystem::path (UTF-8 bytes on Linux). Convert wide texts with fromWide() and
// pathToWide(), never with path(std::wstring): that throws for non-ASCII in the C locale.

#include <filesystem>
#include <functional>
#include <string>

namespace utils {

std::filesystem::path fromWide(const std::wstring& text);
std::wstring pathToWide(const std::filesystem::path& path);

// The file of the module that contains the given address (dladdr); nullptr means the program file
// (/proc/self/exe). Empty, after an error record, when it can't be found.
std::filesystem::path GetModulePath(const void* module = nullptr);
// The folder of GetModulePath; empty when that is empty.
std::filesystem::path getModuleDir(const void* module = nullptr);

enum class KnownFolder {
    RoamingAppData,  // the user's data folder (XDG_DATA_HOME or ~/.local/share)
    State,           // what the program keeps between runs but may lose (XDG_STATE_HOME or ~/.local/state)
    Cache,           // what can be made again (XDG_CACHE_HOME or ~/.cache)
};
// The folder, created when missing; empty after an error record.
std::filesystem::path GetFolderPath(KnownFolder id);
// The program's own folder "orbelin" in that one, created (0700) when missing; empty after an
// error record.
std::filesystem::path GetProgramFolder(KnownFolder id);

// Moves what an earlier version kept in `from` into `to`: each entry of `from` whose name `which`
// accepts and that `to` does not hold yet. Entries left where they were (a failed move, a name
// taken) are logged. Nothing happens when `from` is missing or is `to`.
void moveEarlierFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::function<bool(const std::string& name)>& which);
// True when the folder exists and may be written by this process.
bool IsWritable(const std::filesystem::path& path);

// The base of the data folder: "data" beside the program file when it exists, else the user's data
// folder when writable, else "data" created beside the program file.
std::filesystem::path GetAppDataPath();
// The same with the module folder and the roaming folder given (asked for only when needed).
std::filesystem::path GetAppDataPath(const std::filesystem::path& moduleDir,
                                     const std::function<std::filesystem::path()>& roamingFolder);

}  // namespace utils
