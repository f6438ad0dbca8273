#pragma once

#include <cstdint>

namespace app::data {

// Entries earned for active time: count entries for each full updateSec seconds.
struct EntriesRate {
    std::int64_t updateSec = 0;
    std::uint32_t count = 0;
};

}  // namespace app::data
