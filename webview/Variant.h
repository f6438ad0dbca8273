#pragma once
// Values that cross the script bridge, with the kinds the page handlers and page calls use.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace webview {

enum class VariantType { empty, boolean, i4, ui4, integer, r4, r8, text };

class Variant {
public:
    Variant() = default;

    static Variant flag(bool value) { return Variant(VariantType::boolean, value); }
    static Variant i4(std::int32_t value) { return Variant(VariantType::i4, value); }
    static Variant ui4(std::uint32_t value) { return Variant(VariantType::ui4, value); }
    static Variant integer(int value) { return Variant(VariantType::integer, static_cast<std::int32_t>(value)); }
    static Variant r4(float value) { return Variant(VariantType::r4, value); }
    static Variant r8(double value) { return Variant(VariantType::r8, value); }
    static Variant text(std::wstring value) { return Variant(VariantType::text, std::move(value)); }
    static Variant textUtf8(const std::string& value);

    VariantType type() const { return type_; }
    bool isEmpty() const { return type_ == VariantType::empty; }

    // Each answers only for its own kinds: flag for boolean; int32 for i4 and integer (and ui4
    // within range); number for every numeric kind; the texts for text.
    std::optional<bool> asFlag() const;
    std::optional<std::int32_t> asInt32() const;
    std::optional<double> asNumber() const;
    const std::wstring* asText() const;
    std::optional<std::string> asUtf8() const;

    bool operator==(const Variant& other) const = default;

private:
    using Value = std::variant<std::monostate, bool, std::int32_t, std::uint32_t, float, double, std::wstring>;
    template <class T>
    Variant(VariantType type, T value) : type_(type), value_(std::move(value)) {}

    VariantType type_ = VariantType::empty;
    Value value_;
};

// The arguments of a page call as the handlers get them: the last argument at index 0.
using Arguments = std::vector<Variant>;

// The argument at `index` (last first) of the kind the handler reads; nothing when it is missing
// or of another kind.
std::optional<std::int32_t> intArgument(const Arguments& args, std::size_t index);
std::optional<bool> flagArgument(const Arguments& args, std::size_t index);
const std::wstring* textArgument(const Arguments& args, std::size_t index);
std::optional<std::string> utf8Argument(const Arguments& args, std::size_t index);

// A page's JSON array of arguments, first first, into handler arguments (last first):
// integers within 32 bits -> i4, other numbers -> r8, booleans -> flags, strings -> text,
// null and anything else -> empty. Nothing for a text that is not a JSON array.
std::optional<Arguments> argumentsFromJson(const std::string& jsonArray);

// A handler's result as the page reads it back: "" (undefined) for empty, else one JSON value;
// a text result is a JSON string.
std::string resultToJson(const Variant& result);

// A value written into script text: a JSON literal that stays one token even inside HTML
// (<, >, & and the line separators U+2028 / U+2029 escaped); empty gives "undefined".
std::string toScriptLiteral(const Variant& value);

// True for a plain script identifier (ASCII letters, digits, '_' and '$', not starting with a digit).
bool isScriptIdentifier(const std::string& name);

}  // namespace webview
