#pragma once

#include <cstdint>
#include <string>

namespace app::data {

// A session row joined with its user and the sum of its entries; ID 0 means no session.
struct Session {
    std::int32_t ID = 0;
    std::string StartedAt;  // local time, YYYY-MM-DD HH:MM:SS
    std::int32_t ActiveTime = 0;
    std::string UserName;
    bool Archived = false;
    double Points = 0.0;
    std::string PartnerId;
    std::int32_t TotalEntries = 0;
};

}  // namespace app::data
