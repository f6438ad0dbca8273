/*
 * Maps each AchievementType to its display text and its base point value, each by a switch over
 * every enumerator.
 */
#include "app/core/AchievementValues.h"

#include "platform/log/Log.h"

namespace app {

std::string AchievementToString(AchievementType type) {
    switch (type) {
        case AchievementType::OnboardingBonus:
            return "Onboarding bonus";
        case AchievementType::OneDayStreak:
            return "One day streak";
        case AchievementType::ThreeDaysStreak:
            return "Three days streak";
        case AchievementType::SevenDaysStreak:
            return "Seven days streak";
        case AchievementType::SweepstakesWinner:
            return "Sweepstakes winner";
        case AchievementType::ClaimTheOffer:
            return "Claim the offer";
    }
    // Reached only for a value outside the named enumerators, since each named one returns above.
    LOG_DEBUG << "Unexpected AchievementType value: " << static_cast<int>(type);
    return {};
}

std::optional<double> achievementBaseValue(AchievementType type) {
    switch (type) {
        case AchievementType::OnboardingBonus:
            return 5.0;
        case AchievementType::OneDayStreak:
            return 1.0;
        case AchievementType::ThreeDaysStreak:
            return 1.5;
        case AchievementType::SevenDaysStreak:
            return 2.0;
        case AchievementType::SweepstakesWinner:
            // A real zero, unlike the empty result that ClaimTheOffer gets.
            return 0.0;
        case AchievementType::ClaimTheOffer:
            // ClaimTheOffer breaks out to the same empty result as an out-of-range value, so
            // callers can't tell the two apart from this result alone.
            break;
    }
    return std::nullopt;
}

}  // namespace app
