#include "platform/json/Reader.h"

#include <optional>
#include <vector>

namespace platform::json {
namespace {

using Json = nlohmann::json;

// A fixed text per error: the library's own message quotes the bytes it met.
std::string_view kindOf(int id) {
    switch (id) {
        case 101:
            return "syntax error";
        case 102:
        case 103:
            return "invalid Unicode escape";
        case 110:
            return "unexpected end of input";
        case 112:
            return "unexpected byte";
        case 113:
            return "invalid length";
        case 114:
            return "unsupported type";
        case 115:
            return "invalid high-precision number";
        case 406:
            return "number overflow";
        case 408:
            return "excessive size";
        default:
            return "unreadable value";
    }
}

std::string_view familyOf(int id) {
    if (id >= 100 && id < 200) return "parse_error.";
    if (id >= 400 && id < 500) return "out_of_range.";
    return "error.";
}

struct Failure {
    int id = 0;
    std::size_t byte = 0;
    std::string key;
};

ReadError toError(std::string_view format, const Failure& failure) {
    // Begins as the library's own texts do, which records and callers look for.
    std::string text;
    if (failure.id == kTooDeep) {
        text = std::string(format) + " nested deeper than " + std::to_string(kMaxDepth) + " levels";
    } else {
        text = "[json.exception." + std::string(familyOf(failure.id)) + std::to_string(failure.id) + "] " +
               std::string(format) + " unreadable";
        if (failure.byte > 0) text += " at byte " + std::to_string(failure.byte);
    }
    if (!failure.key.empty()) {
        // Escaped and cut: the name comes from the file as well.
        constexpr std::size_t kShownKey = 64;
        text += " in " +
                Json(failure.key.substr(0, kShownKey)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (failure.id != kTooDeep) text += ": " + std::string(kindOf(failure.id));
    return ReadError(text, failure.id, failure.byte, failure.key);
}

// Reads the document without keeping it: its depth, and where it fails.
class Check final : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        if (!open_.empty()) open_.back() = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) override {
        failure = Failure{error.id, position, innermostKey()};
        return false;
    }

    std::optional<Failure> failure;

  private:
    bool open() {
        // Stopping here ends the library's recursion too.
        if (open_.size() >= kMaxDepth) {
            failure = Failure{kTooDeep, 0, innermostKey()};
            return false;
        }
        open_.emplace_back();
        return true;
    }
    bool close() {
        if (!open_.empty()) open_.pop_back();
        return true;
    }
    std::string innermostKey() const {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it)
            if (!it->empty()) return *it;
        return {};
    }

    std::vector<std::string> open_;  // per open container, the member being read (empty in arrays)
};

template <typename Input, typename Read>
Json checkedRead(std::string_view format, Input&& input, Json::input_format_t kind, Read&& read) {
    Check check;
    if (!Json::sax_parse(input, &check, kind, true, false)) {
        throw toError(format, check.failure.value_or(Failure{}));
    }
    try {
        return read();
    } catch (const Json::exception& error) {
        // What the check lets through and the library still refuses (a size beyond what it holds).
        throw toError(format, Failure{error.id, 0, {}});
    }
}

}  // namespace

Json parse(std::string_view text) {
    return checkedRead("JSON", text, Json::input_format_t::json,
                       [&] { return Json::parse(text, nullptr, true, false); });
}

Json parseUbjson(std::span<const std::uint8_t> bytes) {
    return checkedRead("UBJSON", bytes, Json::input_format_t::ubjson,
                       [&] { return Json::from_ubjson(bytes, true, true); });
}

Json parseOrDiscarded(std::string_view text) {
    try {
        return parse(text);
    } catch (const ReadError&) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace platform::json
