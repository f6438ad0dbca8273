#pragma once

#include <cstdint>
#include <string>

namespace app::data {

// One row of PowerUpsProgress; Reward is not stored and is filled in by the engines.
struct PowerUpRecord {
    enum class Id : std::int32_t {
        OneDay = 1,
        ThreeDays = 2,
        SevenDays = 3,
    };

    std::int32_t RowId = 0;
    std::int32_t UserId = 0;
    double Progress = 0.0;
    double Reward = 0.0;
    std::string AccomplishedAt;
    Id PowerUpId{};
};

}  // namespace app::data
