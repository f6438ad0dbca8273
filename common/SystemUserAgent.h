#pragma once

#include <string>

namespace common {

// The user agent of the system's browser component; empty when it can't be obtained (no display
// opened yet).
std::string obtainSystemUserAgent();

}  // namespace common
