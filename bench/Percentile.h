#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench_support {

// The value below which that fraction of the values lies (the nearest one).
inline double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace bench_support
