/*
 * Checks, for each raw achievement value, the display text and the optional base value. Values are
 * cast straight into the enum, so 0, 7 and 255 test unknown or unnamed kinds, which give empty
 * text and no base value.
 */
#include "app/core/AchievementValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// value is cast to app::AchievementType; base is nullopt where the kind has no base value.
struct Award {
    int value;
    const char* text;
    std::optional<double> base;
};

class AchievementValuesTest : public ::testing::TestWithParam<Award> {};

TEST_P(AchievementValuesTest, TextAndBaseValue) {
    const Award& award = GetParam();
    const auto type = static_cast<app::AchievementType>(award.value);
    EXPECT_EQ(app::AchievementToString(type), award.text);
    EXPECT_EQ(app::achievementBaseValue(type), award.base);
}

// Kind 5 has a base of 0.0, which differs from kind 6's missing base; both kinds have text.
INSTANTIATE_TEST_SUITE_P(EveryKind, AchievementValuesTest,
                         ::testing::Values(Award{0, "", std::nullopt}, Award{1, "Onboarding bonus", 5.0},
                                           Award{2, "One day streak", 1.0},
                                           Award{3, "Three days streak", 1.5},
                                           Award{4, "Seven days streak", 2.0},
                                           Award{5, "Sweepstakes winner", 0.0},
                                           Award{6, "Claim the offer", std::nullopt},
                                           Award{7, "", std::nullopt}, Award{255, "", std::nullopt}));

}  // namespace
