#pragma once
// The one reader of a sweepstake's prize text, shared by the client that stores it and the engine
// that pays it, so that the two always agree.

#include <cstdint>
#include <string_view>

namespace app {

struct PrizeText {
    enum class Status { none, number, outOfRange };
    Status status = Status::none;
    // With Status::number.
    std::int32_t value = 0;
};

// The title's leading decimal integer ("250", "12 points"), after white space and with an optional
// sign: none without digits there, outOfRange beyond a signed 32-bit number.
PrizeText readPrizeText(std::string_view title);

}  // namespace app
