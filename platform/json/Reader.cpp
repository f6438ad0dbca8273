#include "platform/json/Reader.h"

#include <iterator>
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
        case kCountBeyondInput:
            return "count beyond the input";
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

ReadError toError(std::string_view format, const Failure& failure, std::size_t maxValues) {
    // Begins as the library's own texts do, which records and callers look for.
    std::string text;
    const bool bound = failure.id == kTooDeep || failure.id == kTooManyValues;
    if (failure.id == kTooDeep) {
        text = std::string(format) + " nested deeper than " + std::to_string(kMaxDepth) + " levels";
    } else if (failure.id == kTooManyValues) {
        text = std::string(format) + " of more than " + std::to_string(maxValues) + " values";
        if (failure.byte > 0) text += ", stopped at byte " + std::to_string(failure.byte);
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
    if (!bound) text += ": " + std::string(kindOf(failure.id));
    return ReadError(text, failure.id, failure.byte, failure.key);
}

// The bytes of the input as the library reads them, one at a time, counting how many it took: a
// declared count is weighed against what is left when the library announces it.
class Cursor {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Cursor(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
    reference operator*() const { return *at_; }
    Cursor& operator++() {
        ++at_;
        ++*taken_;
        return *this;
    }
    Cursor operator++(int) {
        Cursor before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Cursor& other) const { return at_ == other.at_; }
    bool operator!=(const Cursor& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    std::size_t* taken_;
};

// Builds the value as the library reads the document, once: the depth is bounded before a level
// is built, and so is a declared count before the library reads (or, for nulls and flags of a
// typed container, makes up) its elements, and the values before each is built.
class Builder final : public nlohmann::json_sax<Json> {
  public:
    Builder(std::size_t size, const std::size_t& taken, std::size_t maxValues)
        : size_(size), taken_(taken), valuesLeft_(maxValues) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(std::move(value)); }
    bool start_object(std::size_t count) override { return open(Json::value_t::object, count); }
    bool key(string_t& name) override {
        Frame& frame = open_.back();
        frame.key = name;
        frame.member = &(*frame.value)[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t count) override { return open(Json::value_t::array, count); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) override {
        failure = Failure{error.id, position, innermostKey()};
        return false;
    }

    Json root;
    std::optional<Failure> failure;

  private:
    struct Frame {
        Json* value;
        Json* member = nullptr;  // in an object, the value of the member being read
        std::string key;         // its name; empty in arrays
    };

    template <typename Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root = Json(std::forward<Value>(value));
            return &root;
        }
        Frame& frame = open_.back();
        if (frame.value->is_array()) {
            frame.value->emplace_back(std::forward<Value>(value));
            return &frame.value->back();
        }
        *frame.member = Json(std::forward<Value>(value));
        return frame.member;
    }
    template <typename Value>
    bool add(Value&& value) {
        if (!counted()) return false;
        place(std::forward<Value>(value));
        return true;
    }

    bool counted() {
        if (valuesLeft_ == 0) {
            failure = Failure{kTooManyValues, taken_, innermostKey()};
            return false;
        }
        --valuesLeft_;
        return true;
    }

    bool open(Json::value_t type, std::size_t count) {
        if (!counted()) return false;
        // Stopping here ends the library's recursion too.
        if (open_.size() >= kMaxDepth) {
            failure = Failure{kTooDeep, 0, innermostKey()};
            return false;
        }
        if (count != static_cast<std::size_t>(-1) && !holds(count)) {
            failure = Failure{kCountBeyondInput, taken_, innermostKey()};
            return false;
        }
        open_.push_back(Frame{place(type), nullptr, {}});
        return true;
    }
    bool close() {
        if (!open_.empty()) open_.pop_back();
        return true;
    }

    // Each element takes a byte at least, so a count beyond the bytes left is a lie. Nulls and flags
    // of a typed container take none, so many short containers could each claim what is left, and
    // the counts together are held to the size of the input too.
    bool holds(std::size_t count) {
        const std::size_t left = size_ - std::min(taken_, size_);
        if (count > left || count > size_ - declared_) return false;
        declared_ += count;
        return true;
    }

    std::string innermostKey() const {
        for (auto it = open_.rbegin(); it != open_.rend(); ++it)
            if (!it->key.empty()) return it->key;
        return {};
    }

    std::size_t size_;
    const std::size_t& taken_;
    std::size_t declared_ = 0;
    std::size_t valuesLeft_;
    std::vector<Frame> open_;
};

Json read(std::string_view format, std::string_view bytes, Json::input_format_t kind, std::size_t maxValues) {
    std::size_t taken = 0;
    Builder builder(bytes.size(), taken, maxValues);
    const Cursor first(bytes.data(), &taken);
    const Cursor last(bytes.data() + bytes.size(), &taken);
    try {
        if (!Json::sax_parse(first, last, &builder, kind, true, false))
            throw toError(format, builder.failure.value_or(Failure{}), maxValues);
    } catch (const ReadError&) {
        throw;
    } catch (const Json::exception& error) {
        // What the library raises itself instead of telling the builder.
        throw toError(format, Failure{error.id, 0, {}}, maxValues);
    }
    return std::move(builder.root);
}

}  // namespace

Json parse(std::string_view text, std::size_t maxValues) {
    return read("JSON", text, Json::input_format_t::json, maxValues);
}

Json parseUbjson(std::span<const std::uint8_t> bytes, std::size_t maxValues) {
    return read("UBJSON", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                Json::input_format_t::ubjson, maxValues);
}

Json parseOrDiscarded(std::string_view text) {
    try {
        return parse(text);
    } catch (const ReadError&) {
        return Json(Json::value_t::discarded);
    }
}

bool withinBounds(const Json& value, std::size_t maxValues) {
    // Walked with a list of its own, as the reader counts: the value may be deeper than a stack.
    struct Level {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Level> open;
    std::size_t values = 0;
    const auto visit = [&](const Json& item) {
        if (++values > maxValues) return false;
        if (!item.is_structured()) return true;
        if (open.size() >= kMaxDepth) return false;
        if (!item.empty()) open.push_back(Level{&item, item.cbegin()});
        return true;
    };
    if (!visit(value)) return false;
    while (!open.empty()) {
        Level& level = open.back();
        if (level.next == level.container->cend()) {
            open.pop_back();
            continue;
        }
        const Json& item = *level.next;
        ++level.next;
        if (!visit(item)) return false;
    }
    return true;
}

}  // namespace platform::json
