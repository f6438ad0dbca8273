#pragma once

#include <cstdint>
#include <string>

namespace app::data {

// A promotion of the backend; the default record means no sweepstake.
struct Sweepstake {
    std::string id;
    std::string title;  // the prize in points, as text
    std::int64_t start_ts = 0;  // Unix seconds
    std::int64_t end_ts = 0;    // Unix seconds

    bool isValid() const { return !id.empty() && !title.empty() && start_ts < end_ts; }
};

}  // namespace app::data
