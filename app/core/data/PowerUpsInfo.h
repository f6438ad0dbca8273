#pragma once

#include "app/core/data/PowerUpRecord.h"

#include <unordered_map>

namespace app::data {

// The power-up records of one user, keyed by streak.
using PowerUpsInfo = std::unordered_map<PowerUpRecord::Id, PowerUpRecord>;

}  // namespace app::data
