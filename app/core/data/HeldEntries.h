#pragma once

#include <cstdint>

namespace app::data {

// The time of ticks whose entries wait for the user's join (table HeldEntries); read back, the rows
// of one user up to ID folded into one.
struct HeldEntries {
    std::int64_t ID = 0;
    std::uint32_t SessionId = 0;
    std::int64_t Seconds = 0;
};

}  // namespace app::data
