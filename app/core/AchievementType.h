#pragma once

#include <cstdint>

namespace app {

// The kinds of point award.
enum class AchievementType : std::uint8_t {
    OnboardingBonus = 1,
    OneDayStreak = 2,
    ThreeDaysStreak = 3,
    SevenDaysStreak = 4,
    SweepstakesWinner = 5,
    ClaimTheOffer = 6,
};

}  // namespace app
