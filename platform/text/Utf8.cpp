/*
 * Converts between wide text, where each wchar_t holds one code point, and UTF-8. decodeOne is the
 * only decoder, and toWide, characterCount and prefixWithin all use it, so they agree on where
 * each character starts and ends. Invalid input in either direction becomes U+FFFD rather than
 * failing.
 */
#include "platform/text/Utf8.h"

#include <cstdint>

namespace platform::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A scalar is at most U+10FFFF and lies outside the surrogate range D800–DFFF.
bool isValidScalar(std::uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Example: U+00E9 is below 0x800, so it takes two bytes: 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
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
    // The lead byte picks the length and the bounds of the second byte. Leads 0x80–0xC1 and
    // 0xF5–0xFF reach the last branch, and each one alone becomes a replacement.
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
        // A bad or missing continuation leaves pos on that byte, so the next call starts there.
        // Example: E2 82 41 gives one U+FFFD for E2 82, then 'A'.
        if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
            pos = i;
            return kReplacement;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return c;
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // Each unit is taken as a whole code point with no surrogate pairing, so a lone surrogate
    // value becomes U+FFFD.
    for (wchar_t c : text) appendUtf8(out, static_cast<std::uint32_t>(c));
    return out;
}

std::wstring toWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(static_cast<wchar_t>(decodeOne(text, pos)));
    return out;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) decodeOne(text, pos);
    return count;
}

std::size_t prefixWithin(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        decodeOne(text, pos);
        // Example: "aé" (61 C3 A9) with maxBytes 2: after 'a', end is 1; after 'é', pos is 3,
        // which is above 2, so the answer is 1.
        if (pos > maxBytes) break;
        end = pos;
    }
    return end;
}

}  // namespace platform::text
