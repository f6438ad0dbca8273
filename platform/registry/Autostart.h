#pragma once
// Start-at-login values of the user's Run key, mirrored to XDG autostart desktop files so that the
// desktop really starts the program at login.

#include <filesystem>
#include <optional>
#include <string>

namespace platform::registry::internal {

// True for the user's "Software\Microsoft\Windows\CurrentVersion\Run" (any spelling).
bool isRunKey(const std::wstring& normalizedPath);

// Writes (command set) or removes (command empty) the desktop file of the value in the folder.
// The command is split like a shell would split it, but nothing is ever run through a shell.
void mirrorRunValue(const std::filesystem::path& autostartFolder, const std::wstring& valueName,
                    const std::optional<std::wstring>& command);

// "Orbelin" -> "orbelin.desktop"; characters outside [a-z0-9._-] become '_'.
std::string desktopFileName(const std::wstring& valueName);
// The Exec line of a desktop file for the command; empty when it can't be split.
std::string execLine(const std::string& command);

}  // namespace platform::registry::internal
