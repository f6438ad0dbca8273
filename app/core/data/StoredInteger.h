#pragma once
// A stored integer read whole and held to the type the program keeps it in: POCO's reader keeps the
// low bits of a wider value, so one beyond the type would come out wrapped or with its sign flipped.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace app::data {

// Raises std::out_of_range naming the column and the value.
template <typename Narrow>
Narrow storedInteger(std::int64_t value, std::string_view column) {
    if (!std::in_range<Narrow>(value))
        throw std::out_of_range(std::string(column) + " out of range: " + std::to_string(value));
    return static_cast<Narrow>(value);
}

}  // namespace app::data
