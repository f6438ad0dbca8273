#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http {

// A reply body as it may enter a log record: at most limit bytes (never splitting a UTF-8
// sequence), every line break turned into one blank, so a reply can't forge or flood records.
std::string bodyForLog(std::string_view body, std::size_t limit = 1024);

}  // namespace http
