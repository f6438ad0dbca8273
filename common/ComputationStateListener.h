#pragma once

#include <functional>

namespace common {

// Told the new paused state of the computations.
using ComputationStateListener = std::function<void(bool stopped)>;

}  // namespace common
