#pragma once
// The one UTF-8 codec of the program. Wide texts are UTF-32 (wchar_t on Linux).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Every character, NUL included; a code point that is no Unicode scalar becomes U+FFFD.
std::string toUtf8(std::wstring_view text);
// An invalid sequence becomes one U+FFFD for its longest valid start (at least one byte), as the
// Unicode standard recommends; never throws.
std::wstring toWide(std::string_view text);

// The characters toWide makes of the text, counted without making them.
std::size_t characterCount(std::string_view text);
// The length of the longest start of the text within maxBytes that ends between two characters
// (as toWide reads them), so a cut there never splits a sequence.
std::size_t prefixWithin(std::string_view text, std::size_t maxBytes);

}  // namespace platform::text
