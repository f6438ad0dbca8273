#pragma once

#include <cstdint>

namespace app::data {

// Sweepstakes entries of one user; all 0 means none or a failed read.
struct UserEntries {
    std::uint32_t Today = 0;
    std::uint32_t Yesterday = 0;
    std::uint32_t ThisWeek = 0;
    std::uint32_t Total = 0;
};

}  // namespace app::data
