/*
 * Reads the title's leading integer in one pass: it skips white space, takes one optional sign,
 * then adds digits into a 64-bit magnitude that is checked against 2^31 after every digit.
 */
#include "app/core/PrizeText.h"

#include <cctype>
#include <limits>

namespace app {

PrizeText readPrizeText(std::string_view title) {
    std::size_t i = 0;
    while (i < title.size() && std::isspace(static_cast<unsigned char>(title[i]))) ++i;
    bool negative = false;
    if (i < title.size() && (title[i] == '+' || title[i] == '-')) negative = title[i++] == '-';
    // The magnitude of the lowest 32-bit number, which stops the reading before it can overflow.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool digits = false;
    for (; i < title.size() && std::isdigit(static_cast<unsigned char>(title[i])); ++i) {
        digits = true;
        magnitude = magnitude * 10 + (title[i] - '0');
        // Returning at the first digit past the limit keeps a long digit run from ever overflowing
        // the 64-bit magnitude.
        if (magnitude > kLimit) return {PrizeText::Status::outOfRange, 0};
    }
    // A sign with no digits after it, or no digits at all, gives none.
    if (!digits) return {};
    // 2147483648 fits only as a negative: "-2147483648" gives the int32 minimum, "2147483648" is
    // out of range.
    if (!negative && magnitude == kLimit) return {PrizeText::Status::outOfRange, 0};
    return {PrizeText::Status::number, static_cast<std::int32_t>(negative ? -magnitude : magnitude)};
}

}  // namespace app
