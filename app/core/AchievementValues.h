#pragma once

#include "app/core/AchievementType.h"

#include <optional>
#include <string>

namespace app {

// The award's text, sent as the reason of the postback; empty for an unknown kind.
std::string AchievementToString(AchievementType type);

// The base value of an award before the partner's point rate. None for ClaimTheOffer (its points
// come with the offer) and for unknown kinds; the configuration answers -1.0 for those.
std::optional<double> achievementBaseValue(AchievementType type);

}  // namespace app
