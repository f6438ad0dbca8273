/*
 * Thin wrappers over the platform's UTF-8 and UTF-32 conversions, plus trimming, splitting and
 * dotted-version comparison that work directly on string views. Trimming shares one template for
 * narrow and wide text, testing each unit against the C locale's white space.
 */
#include "utils/Text.h"

#include "platform/net/HttpsUrl.h"
#include "platform/text/Utf8.h"

#include <cstdint>

namespace utils {
namespace {

bool isCSpace(wchar_t c) {
    // Space plus the range from tab to carriage return: tab, line feed, vertical tab, form feed
    // and carriage return.
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

template <typename CharT>
std::basic_string<CharT> trimLeftOf(std::basic_string_view<CharT> text) {
    std::size_t start = 0;
    while (start < text.size() && isCSpace(static_cast<wchar_t>(text[start]))) ++start;
    return std::basic_string<CharT>(text.substr(start));
}

template <typename CharT>
std::basic_string<CharT> trimRightOf(std::basic_string_view<CharT> text) {
    std::size_t end = text.size();
    while (end > 0 && isCSpace(static_cast<wchar_t>(text[end - 1]))) --end;
    return std::basic_string<CharT>(text.substr(0, end));
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
    // find answers npos when there is no NUL, and substr then keeps the whole text.
    return platform::text::toUtf8(text.substr(0, text.find(L'\0')));
}

std::wstring toWide(std::string_view text) {
    return platform::text::toWide(text);
}

std::string trimLeft(std::string_view text) {
    return trimLeftOf(text);
}
std::string trimRight(std::string_view text) {
    return trimRightOf(text);
}
std::string trim(std::string_view text) {
    // The right-trimmed string is a temporary that lives until the end of the full expression, and
    // trimLeftOf copies out of the view before it goes.
    return trimLeftOf(std::string_view(trimRightOf(text)));
}
std::wstring trimLeft(std::wstring_view text) {
    return trimLeftOf(text);
}
std::wstring trimRight(std::wstring_view text) {
    return trimRightOf(text);
}
std::wstring trim(std::wstring_view text) {
    return trimLeftOf(std::wstring_view(trimRightOf(text)));
}

std::vector<std::string> split(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    // Without this branch, find with an empty delimiter would match at every offset and make no
    // progress.
    if (delimiter.empty()) {
        if (!text.empty()) pieces.emplace_back(text);
        return pieces;
    }
    std::size_t offset = 0;
    while (true) {
        const std::size_t match = text.find(delimiter, offset);
        const std::string_view piece =
            text.substr(offset, match == std::string_view::npos ? std::string_view::npos : match - offset);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (match == std::string_view::npos) break;
        offset = match + delimiter.size();
        // A delimiter at the very end leaves nothing after it, so the loop stops instead of
        // searching past the text.
        if (offset >= text.size()) break;
    }
    return pieces;
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto sign = [](int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); };
    std::size_t posA = 0, posB = 0;
    while (true) {
        const std::size_t dotA = a.find('.', posA);
        const std::size_t dotB = b.find('.', posB);
        const std::string_view partA = a.substr(posA, dotA == std::string_view::npos ? dotA : dotA - posA);
        const std::string_view partB = b.substr(posB, dotB == std::string_view::npos ? dotB : dotB - posB);
        // Parts are compared as digit strings, and a longer part is higher: "10" beats "9" before
        // any character is looked at.
        if (partA.size() != partB.size()) return partA.size() < partB.size() ? -1 : 1;
        int difference = 0;
        for (std::size_t i = 0; i < partA.size() && difference == 0; ++i) {
            difference = static_cast<unsigned char>(partA[i]) - static_cast<unsigned char>(partB[i]);
        }
        // When either text has no more dots, this is the last part compared. Equal parts then
        // leave the total lengths to decide: "1.2" is lower than "1.2.3" because 3 < 5.
        if (dotA == std::string_view::npos || dotB == std::string_view::npos) {
            if (difference != 0) return sign(difference);
            if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
            return 0;
        }
        if (difference != 0) return sign(difference);
        // Both texts have another part; go on after the dots.
        posA = dotA + 1;
        posB = dotB + 1;
    }
}

bool isHttpsUrl(std::string_view url) {
    return platform::net::isHttpsUrl(url);
}

}  // namespace utils
