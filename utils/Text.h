#pragma once
// Text conversion, trimming, splitting and dotted version comparison.
// Wide texts are UTF-32 (wchar_t); every other text is UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace utils {

// Invalid sequences become U+FFFD instead of failing. toUtf8 ends at the first NUL character.
std::string toUtf8(std::wstring_view text);
std::wstring toWide(std::string_view text);

// White space is what the C locale's isspace accepts.
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);
std::string trim(std::string_view text);
std::wstring trimLeft(std::wstring_view text);
std::wstring trimRight(std::wstring_view text);
std::wstring trim(std::wstring_view text);

// The non-empty pieces between occurrences of the delimiter.
// An empty delimiter never matches: the result is the text itself (none for an empty text).
std::vector<std::string> split(std::string_view text, std::string_view delimiter);

// -1 when a is lower than b, 1 when higher, 0 when equal ("0.9.6" < "0.10.0").
int compareVersions(std::string_view a, std::string_view b);

// Whether the address begins with the scheme https (in any case) and has something after "https://".
bool isHttpsUrl(std::string_view url);

}  // namespace utils
