#pragma once
// The desktop's tray and its notifications take an icon as a file, not as image bytes.

#include "platform/tray/TrayHost.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::tray {

// The image as "icon.png" in "$XDG_RUNTIME_DIR/<applicationId>" (else in `fallbackFolder`), a
// folder of this user only; written only when the file there is missing or of another size.
// Empty when it could not be written.
Icon writeIconFile(std::string_view image, const std::string& applicationId,
                   const std::filesystem::path& fallbackFolder);
// Removes a file that writeIconFile wrote, and its folder when nothing else is left in it.
void removeIconFile(const Icon& file);

}  // namespace platform::tray
