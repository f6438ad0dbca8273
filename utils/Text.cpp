#include "utils/Text.h"

#include <cstdint>

namespace utils {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isValidScalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUtf8(std::string& out, std::uint32_t c) {
    if (!isValidScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one scalar at pos; an invalid sequence yields U+FFFD for its longest valid prefix
// (at least one byte), as the Unicode standard recommends.
char32_t decodeOne(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t c = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        ++pos;
        return kReplacement;
    }
    std::size_t i = pos + 1;
    for (std::size_t n = 1; n < length; ++n, ++i) {
        const unsigned char lo = n == 1 ? low : 0x80;
        const unsigned char hi = n == 1 ? high : 0xBF;
        if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
            pos = i;
            return kReplacement;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return c;
}

bool isCSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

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
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\0') break;
        appendUtf8(out, static_cast<std::uint32_t>(c));
    }
    return out;
}

std::wstring toWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(static_cast<wchar_t>(decodeOne(text, pos)));
    return out;
}

std::string trimLeft(std::string_view text) { return trimLeftOf(text); }
std::string trimRight(std::string_view text) { return trimRightOf(text); }
std::string trim(std::string_view text) { return trimLeftOf(std::string_view(trimRightOf(text))); }
std::wstring trimLeft(std::wstring_view text) { return trimLeftOf(text); }
std::wstring trimRight(std::wstring_view text) { return trimRightOf(text); }
std::wstring trim(std::wstring_view text) { return trimLeftOf(std::wstring_view(trimRightOf(text))); }

std::vector<std::string> split(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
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
        if (partA.size() != partB.size()) return partA.size() < partB.size() ? -1 : 1;
        int difference = 0;
        for (std::size_t i = 0; i < partA.size() && difference == 0; ++i) {
            difference = static_cast<unsigned char>(partA[i]) - static_cast<unsigned char>(partB[i]);
        }
        if (dotA == std::string_view::npos || dotB == std::string_view::npos) {
            if (difference != 0) return sign(difference);
            if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
            return 0;
        }
        if (difference != 0) return sign(difference);
        posA = dotA + 1;
        posB = dotB + 1;
    }
}

bool isHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
    }
    return true;
}

}  // namespace utils
