/*
 * Translates values crossing the script bridge between Variant kinds and JSON. A page's call
 * arrives as a JSON array that argumentsFromJson turns into Arguments stored last first, and
 * handlers read them by that index through the typed *Argument helpers. Results go back through
 * toJson and dump, either as bare JSON (resultToJson) or as an HTML-safe script literal
 * (toScriptLiteral), and isScriptIdentifier checks names before they are written into script text.
 */
#include "webview/Variant.h"

#include "platform/json/Reader.h"
#include "utils/Text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace webview {

using nlohmann::json;

// Converts the UTF-8 bytes to a wide string and stores the text kind, so page strings and native
// texts share one kind.
Variant Variant::textUtf8(const std::string& value) {
    return text(utils::toWide(value));
}

std::optional<bool> Variant::asFlag() const {
    if (type_ != VariantType::boolean) return std::nullopt;
    return std::get<bool>(value_);
}

std::optional<std::int32_t> Variant::asInt32() const {
    switch (type_) {
        case VariantType::i4:
        case VariantType::integer:
            return std::get<std::int32_t>(value_);
        case VariantType::ui4: {
            const std::uint32_t v = std::get<std::uint32_t>(value_);
            // A ui4 above INT32_MAX, e.g. 3000000000, gives nothing instead of wrapping to a
            // negative value.
            if (v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
            return static_cast<std::int32_t>(v);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> Variant::asNumber() const {
    switch (type_) {
        case VariantType::i4:
        case VariantType::integer:
            // Every 32-bit integer and float converts to double exactly, so no numeric kind loses
            // its value here.
            return std::get<std::int32_t>(value_);
        case VariantType::ui4:
            return std::get<std::uint32_t>(value_);
        case VariantType::r4:
            return std::get<float>(value_);
        case VariantType::r8:
            return std::get<double>(value_);
        default:
            return std::nullopt;
    }
}

const std::wstring* Variant::asText() const {
    if (type_ != VariantType::text) return nullptr;
    // Points into this Variant's own storage and stays valid only while the Variant lives
    // unchanged.
    return &std::get<std::wstring>(value_);
}

std::optional<std::string> Variant::asUtf8() const {
    const std::wstring* text = asText();
    if (!text) return std::nullopt;
    return utils::toUtf8(*text);
}

namespace {

// An index past the end gives null, so the typed helpers answer nothing instead of reading out of
// range.
const Variant* argument(const Arguments& args, std::size_t index) {
    return index < args.size() ? &args[index] : nullptr;
}

Variant fromJson(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return Variant::flag(value.get<bool>());
        // Integers that fit in 32 bits become i4; larger ones, e.g. 5000000000, become r8 5e9.
        case json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max())
                return Variant::i4(static_cast<std::int32_t>(v));
            return Variant::r8(static_cast<double>(v));
        }
        // Non-negative integers can be parsed as unsigned; 2147483648 is one above INT32_MAX and
        // so becomes r8.
        case json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return Variant::i4(static_cast<std::int32_t>(v));
            return Variant::r8(static_cast<double>(v));
        }
        case json::value_t::number_float:
            return Variant::r8(value.get<double>());
        case json::value_t::string:
            return Variant::textUtf8(value.get<std::string>());
        // Null, arrays and objects all become the empty kind.
        default:
            return {};
    }
}

json toJson(const Variant& value) {
    switch (value.type()) {
        case VariantType::empty:
            return nullptr;
        case VariantType::boolean:
            return *value.asFlag();
        case VariantType::i4:
        case VariantType::integer:
            return *value.asInt32();
        case VariantType::ui4:
            // Goes through double, which holds every uint32 exactly, so the value comes back
            // unchanged.
            return static_cast<std::uint32_t>(*value.asNumber());
        case VariantType::r4:
        case VariantType::r8: {
            const double v = *value.asNumber();
            // NaN and infinities have no JSON form and are written as null.
            if (!std::isfinite(v)) return nullptr;
            return v;
        }
        case VariantType::text:
            return *value.asUtf8();
    }
    // Reached only for a value outside the enumerators, since the switch covers them all.
    return nullptr;
}

std::string dump(const json& value) {
    // Compact output that keeps non-ASCII characters as they are, with invalid UTF-8 replaced by
    // U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<std::int32_t> intArgument(const Arguments& args, std::size_t index) {
    const Variant* v = argument(args, index);
    return v ? v->asInt32() : std::nullopt;
}

std::optional<bool> flagArgument(const Arguments& args, std::size_t index) {
    const Variant* v = argument(args, index);
    return v ? v->asFlag() : std::nullopt;
}

const std::wstring* textArgument(const Arguments& args, std::size_t index) {
    const Variant* v = argument(args, index);
    return v ? v->asText() : nullptr;
}

std::optional<std::string> utf8Argument(const Arguments& args, std::size_t index) {
    const Variant* v = argument(args, index);
    return v ? v->asUtf8() : std::nullopt;
}

std::optional<Arguments> argumentsFromJson(const std::string& jsonArray) {
    // Any parsed result that is not an array, including whatever the reader gives for unparsable
    // text, yields nothing.
    const json parsed = platform::json::parseOrDiscarded(jsonArray);
    if (!parsed.is_array()) return std::nullopt;
    Arguments args;
    args.reserve(parsed.size());
    // Walks from the end so the page's last argument lands at index 0; e.g. [1,"a",true] gives
    // flag, text, i4.
    for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) args.push_back(fromJson(*it));
    return args;
}

std::string resultToJson(const Variant& result) {
    // An empty result yields an empty string rather than the text "null".
    if (result.isEmpty()) return {};
    return dump(toJson(result));
}

std::string toScriptLiteral(const Variant& value) {
    if (value.isEmpty()) return "undefined";
    // These escapes occur only inside JSON strings and decode to the same characters, but they
    // keep "</script>" or an HTML entity from forming in the page text.
    const std::string literal = dump(toJson(value));
    std::string out;
    out.reserve(literal.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < literal.size() && literal[i + 1] == '\x80' &&
                 (literal[i + 2] == '\xA8' || literal[i + 2] == '\xA9')) {
            out += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes of the UTF-8 sequence that was just replaced.
            i += 2;
        } else
            out += c;
    }
    return out;
}

bool isScriptIdentifier(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        // A digit counts only after the first character, so "_a1" passes while "1a", "a.b" and ""
        // fail.
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

}  // namespace webview
