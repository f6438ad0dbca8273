#pragma once

#include <filesystem>
#include <string>

namespace backend {

// A new random token for the control routes, written (readable by the user only) to
// stateDir/control-token; raises std::runtime_error when it can't be made or written.
std::string writeControlToken(const std::filesystem::path& stateDir);

}  // namespace backend
