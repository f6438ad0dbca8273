/*
 * Checks that readPrizeText takes the leading integer of a title the way strtol reads it, into a
 * signed 32-bit value, and reports whether it found a number, a number out of range, or none.
 */
#include "app/core/PrizeText.h"

#include <gtest/gtest.h>

namespace {

using app::PrizeText;
using Status = PrizeText::Status;

// The same texts as the C library's strtol reads them, within a signed 32-bit number.
TEST(PrizeTextTest, ReadsTheLeadingIntegerOfTheTitle) {
    const struct {
        const char* title;
        Status status;
        // The minimum is written -2147483647 - 1 because the literal 2147483648 does not fit an
        // int before the minus applies.
        std::int32_t value;
    } cases[] = {
        {"250", Status::number, 250},
        {"12 points", Status::number, 12},
        {" \t\n+7", Status::number, 7},
        {"-5", Status::number, -5},
        {"-0", Status::number, 0},
        {"0", Status::number, 0},
        {"007", Status::number, 7},
        {"2147483647", Status::number, 2147483647},
        {"-2147483648", Status::number, -2147483647 - 1},
        {"2147483648", Status::outOfRange, 0},
        {"-2147483649", Status::outOfRange, 0},
        {"99999999999999999999999", Status::outOfRange, 0},
        {"", Status::none, 0},
        {"a car", Status::none, 0},
        {"- 5", Status::none, 0},
        {"+", Status::none, 0},
        {"x250", Status::none, 0},
    };
    for (const auto& c : cases) {
        // Tags any failure inside the loop with its title, so the failing row can be told apart.
        SCOPED_TRACE(c.title);
        const PrizeText read = app::readPrizeText(c.title);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.value, c.value);
    }
}

}  // namespace
