#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The system clock (UTC) since 1970-01-01, truncated.
std::int64_t unixTimeSeconds();
std::int64_t unixTimeMilliseconds();

// The first four characters of an id of at least five, else "xxxx"; then unixTimeSeconds.
std::string makeSessionId(std::string_view anonId);

// 64 lowercase hex digits of the SHA-256 digest; empty for an empty input.
std::string sha256Hex(std::string_view text);

}  // namespace common
