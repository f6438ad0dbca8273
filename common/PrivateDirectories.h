#pragma once
// Folders of the data folder are the user's alone: every folder created here gets mode 0700.

#include <filesystem>
#include <string>
#include <system_error>

namespace common {

// Creates the folder and every missing parent with mode 0700 (existing ones keep their mode).
// False with ec set when a part can't be created or exists as something other than a folder.
bool createPrivateDirectories(const std::filesystem::path& path, std::error_code& ec);

// A folder of the given name and the user id in the system's temporary folder, owned by this user with mode
// 0700; the temporary folder itself when such a folder can't be had.
std::filesystem::path privateTempFolder(const std::string& name);

// The file of the given name in the folder of modulePath ("\" and "/" both separate).
std::wstring siblingPath(const std::wstring& modulePath, const std::wstring& name);

}  // namespace common
