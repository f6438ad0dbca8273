#include "platform/json/Reader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using nlohmann::json;
using platform::json::kCountBeyondInput;
using platform::json::kMaxDepth;
using platform::json::kMaxValues;
using platform::json::kTooDeep;
using platform::json::kTooManyValues;
using platform::json::ReadError;

enum class Format { json, ubjson };

json read(Format format, const std::string& bytes) {
    if (format == Format::json) return platform::json::parse(bytes);
    return platform::json::parseUbjson(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Arrays nested `depth` deep, written by hand: UBJSON's array marks are JSON's.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The same inside a member, so the error can name it.
std::string nestedInMember(Format format, std::size_t depth) {
    if (format == Format::json) return "{\"Config\": " + nested(depth) + "}";
    return "{i\x06"
           "Config" +
           nested(depth) + "}";
}

TEST(JsonReaderTest, NestingIsBoundedInBothFormats) {
    for (const auto format : {Format::json, Format::ubjson}) {
        SCOPED_TRACE(format == Format::json ? "JSON" : "UBJSON");
        EXPECT_NO_THROW(read(format, nested(kMaxDepth)));
        for (const std::size_t depth : {kMaxDepth + 1, std::size_t{30000}, std::size_t{1000000}}) {
            SCOPED_TRACE(depth);
            try {
                read(format, nestedInMember(format, depth));
                ADD_FAILURE() << "read";
            } catch (const ReadError& e) {
                EXPECT_EQ(e.id, kTooDeep);
                EXPECT_EQ(e.key(), "Config");
                EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
            }
        }
    }
}

std::string bytes(std::initializer_list<unsigned char> values) {
    return std::string(values.begin(), values.end());
}

// A UBJSON count is held to the bytes after it: each element takes one at least, though the
// library makes up the nulls and flags of a typed container from none.
TEST(JsonReaderTest, UbjsonCountsAreHeldToTheBytesLeft) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<json> value;  // nothing: refused for its count
        const char* key = "";
    };
    const std::vector<Case> cases = {
        {"count of the bytes left", "[#i\x03ZZZ", json::array({nullptr, nullptr, nullptr})},
        {"one more than the bytes left", "[#i\x04ZZZ", std::nullopt},
        {"typed nulls as many as the bytes left", "[$Z#i\x02NN", json::array({nullptr, nullptr})},
        {"typed nulls one more than the bytes left", "[$Z#i\x03NN", std::nullopt},
        {"empty typed container", "[$Z#i\x00"s, json::array()},
        {"object of the bytes left",
         "{#i\x01i\x01"
         "aZ",
         json({{"a", nullptr}})},
        {"object one more than the bytes left",
         "{#i\x05i\x01"
         "aZ",
         std::nullopt},
        // 2^40 nulls from 13 bytes, 10^8 flags from 9.
        {"2^40 typed nulls", bytes({'[', '$', 'Z', '#', 'L', 0, 0, 1, 0, 0, 0, 0, 0}), std::nullopt},
        {"10^8 typed flags", bytes({'[', '$', 'T', '#', 'l', 0x05, 0xF5, 0xE1, 0x00}), std::nullopt},
        {"in a member",
         "{i\x06"
         "Config[$T#l\x05\xF5\xE1\x00}"s,
         std::nullopt, "Config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            EXPECT_EQ(read(Format::ubjson, c.bytes), *c.value);
            continue;
        }
        try {
            read(Format::ubjson, c.bytes);
            ADD_FAILURE() << "read";
        } catch (const ReadError& e) {
            EXPECT_EQ(e.id, kCountBeyondInput) << e.what();
            EXPECT_EQ(e.key(), c.key);
            EXPECT_NE(std::string(e.what()).find("count beyond the input"), std::string::npos) << e.what();
        }
    }
}

// Each of many short typed containers may claim no more than what is left after it, and still they
// would declare a square of the input's size together: 1000 of them in 7 KB, 3.5 million nulls.
TEST(JsonReaderTest, UbjsonCountsTogetherAreHeldToTheInputSize) {
    constexpr int kInner = 1000;
    constexpr int kHeaderBytes = 5;  // '[' '#' 'I' and a 16-bit count
    constexpr int kInnerBytes = 7;   // '[' '$' 'Z' '#' 'I' and a 16-bit count
    constexpr int kSize = kHeaderBytes + kInner * kInnerBytes;
    const auto high = [](int value) { return static_cast<unsigned char>(value >> 8); };
    const auto low = [](int value) { return static_cast<unsigned char>(value & 0xFF); };
    std::string input = bytes({'[', '#', 'I', high(kInner), low(kInner)});
    for (int k = 0; k < kInner; ++k) {
        const int left = kSize - (kHeaderBytes + (k + 1) * kInnerBytes);
        input += bytes({'[', '$', 'Z', '#', 'I', high(left), low(left)});
    }
    ASSERT_EQ(input.size(), static_cast<std::size_t>(kSize));
    try {
        read(Format::ubjson, input);
        ADD_FAILURE() << "read";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.id, kCountBeyondInput) << e.what();
    }
}

// Documents of `values` values in the shapes that cost the most for their bytes: empty arrays in
// an array (three bytes each in JSON), and in UBJSON an array typed as objects whose elements
// are all empty ('}', one byte each) and typed nulls (none), each inside the member "Config".
std::string emptyArrays(std::size_t values) {
    std::string text = "{\"Config\":[";
    for (std::size_t i = 2; i < values; ++i) text += i == 2 ? "[]" : ",[]";
    return text + "]}";
}
std::string bigEndian32(std::size_t count) {
    std::string bytes;
    for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((count >> shift) & 0xFF);
    return bytes;
}
std::string typedEmptyObjects(std::size_t values) {
    const std::size_t count = values - 2;
    return "{i\x06"
           "Config[${#l" +
           bigEndian32(count) + std::string(count, '}') + "}";
}
std::string typedNulls(std::size_t values) {
    const std::size_t count = values - 2;
    // The count is held to the bytes left, so as many no-op markers follow as nulls are declared.
    return "{i\x06"
           "Config[$Z#l" +
           bigEndian32(count) + "}" + std::string(count, 'N');
}

// A document builds no more values than its reader's bound: one at the bound is read, one beyond
// it refused, in every shape, for the shared bound and for a smaller one.
TEST(JsonReaderTest, TheValuesADocumentBuildsAreBounded) {
    struct Case {
        const char* name;
        Format format;
        std::string (*make)(std::size_t);
    };
    const Case cases[] = {
        {"empty arrays", Format::json, emptyArrays},
        {"typed empty objects", Format::ubjson, typedEmptyObjects},
        {"typed nulls", Format::ubjson, typedNulls},
    };
    for (const auto& c : cases) {
        // The shared bound in the shape cheapest to read, a smaller one in every shape.
        std::vector<std::size_t> bounds = {4096};
        if (c.make == typedNulls) bounds.push_back(kMaxValues);
        for (const std::size_t bound : bounds) {
            SCOPED_TRACE(std::string(c.name) + ", bound " + std::to_string(bound));
            // The shared bound is the one a reader gets without naming one.
            const auto readBounded = [&](const std::string& bytes) {
                if (bound == kMaxValues) return read(c.format, bytes);
                if (c.format == Format::json) return platform::json::parse(bytes, bound);
                return platform::json::parseUbjson(
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                  bytes.size()),
                    bound);
            };
            EXPECT_EQ(readBounded(c.make(bound)).at("Config").size(), bound - 2);
            try {
                readBounded(c.make(bound + 1));
                ADD_FAILURE() << "read";
            } catch (const ReadError& e) {
                EXPECT_EQ(e.id, kTooManyValues) << e.what();
                EXPECT_EQ(e.key(), "Config");
                EXPECT_NE(std::string(e.what()).find("of more than " + std::to_string(bound) + " values"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

std::size_t peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss);
}

// 16 MiB of the smallest values (the settings' bound of bytes) would build some GiB; the reader
// stops at its bound of values, having spent some ten MiB, at most a few hundred.
TEST(JsonReaderTest, TheSmallestValuesAtTheSizeBoundCostLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory hides the reader's";
#endif
    const std::string input = typedEmptyObjects(16 * 1024 * 1024 - 17);
    ASSERT_EQ(input.size(), std::size_t{16 * 1024 * 1024});
    const std::size_t before = peakResidentKb();
    EXPECT_THROW(read(Format::ubjson, input), ReadError);
    const std::size_t grown = peakResidentKb() - before;
    std::printf("peak grew by %zu MiB\n", grown / 1024);
    EXPECT_LT(grown, std::size_t{256 * 1024}) << "kB";
}

// Writers ask whether the reader would take a value back: the same bounds of depth and values.
TEST(JsonReaderTest, WithinBoundsAgreesWithTheReader) {
    const auto nestedValue = [](std::size_t depth) {
        json value = json::array();
        for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
        return value;
    };
    const auto values = [](std::size_t count) {
        json value = json::object({{"list", json::array()}});
        for (std::size_t i = 2; i < count; ++i) value["list"].push_back(json::object());
        return value;
    };
    struct Case {
        const char* name;
        json value;
        std::size_t bound;
    };
    const Case cases[] = {
        {"a text", "text", 1},
        {"nested 256 levels", nestedValue(256), kMaxValues},
        {"nested 257 levels", nestedValue(257), kMaxValues},
        {"4096 values", values(4096), 4096},
        {"4097 values", values(4097), 4096},
        {"empty object", json::object(), 1},
        {"object of one", json::object({{"a", 1}}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool read = true;
        try {
            platform::json::parse(c.value.dump(), c.bound);
        } catch (const ReadError&) {
            read = false;
        }
        EXPECT_EQ(platform::json::withinBounds(c.value, c.bound), read);
    }
    EXPECT_TRUE(platform::json::withinBounds(values(4096), 4096));
    EXPECT_FALSE(platform::json::withinBounds(values(4097), 4096));
    EXPECT_FALSE(platform::json::withinBounds(nestedValue(257)));
}

TEST(JsonReaderTest, ErrorsNameTheKeyThePlaceAndTheKindButNeverTheText) {
    struct Case {
        const char* name;
        Format format;
        std::string bytes;
        int id;
        const char* key;
        std::size_t byte;
        const char* kind;
        const char* quoted;  // must not reach the text
        // byte: where reading stopped, counted from 1 (the last byte read, or one past the end)
    };
    const std::vector<Case> cases = {
        {"overflowing number", Format::json, R"({"IsStopped": true, "Ratio": 1e999})", 406, "Ratio", 34,
         "number overflow", "1e999"},
        {"bad literal", Format::json, R"({"Uid": S3cr3t})", 101, "Uid", 9, "syntax error", "S3cr3t"},
        {"cut string", Format::json, R"({"Config": {"apiKey": "S3cr3tK3y)", 101, "apiKey", 33, "syntax error",
         "S3cr3t"},
        {"high-precision number", Format::ubjson,
         std::string("{i\x05RatioHi\x03"
                     "77S}"),
         115, "Ratio", 14, "invalid high-precision number", "77S"},
        {"cut file", Format::ubjson, std::string("{i\x03UidSi\x06S3cr"), 110, "Uid", 14,
         "unexpected end of input", "S3cr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read(c.format, c.bytes);
            ADD_FAILURE() << "read";
        } catch (const ReadError& e) {
            const std::string text = e.what();
            EXPECT_EQ(e.id, c.id) << text;
            EXPECT_EQ(e.key(), c.key) << text;
            EXPECT_EQ(e.byte(), c.byte) << text;
            EXPECT_NE(text.find("\"" + std::string(c.key) + "\""), std::string::npos) << text;
            EXPECT_NE(text.find("at byte " + std::to_string(c.byte)), std::string::npos) << text;
            EXPECT_NE(text.find(c.kind), std::string::npos) << text;
            EXPECT_EQ(text.find(c.quoted), std::string::npos) << text;
        }
    }
}

TEST(JsonReaderTest, ReadsWholeDocumentsAsTheLibraryDoes) {
    const json value = {
        {"IsFirstRun", false}, {"List", {1, 2.5, "x", nullptr}}, {"Nested", {{"a", {{"b", 1}}}}}};
    EXPECT_EQ(platform::json::parse(value.dump()), value);
    const auto bytes = json::to_ubjson(value, false, false);
    EXPECT_EQ(platform::json::parseUbjson(bytes), value);
    // Text after the document is refused, as by the library.
    EXPECT_THROW(platform::json::parse(value.dump() + " {}"), ReadError);
}

TEST(JsonReaderTest, DiscardedInsteadOfRaising) {
    EXPECT_TRUE(platform::json::parseOrDiscarded(nested(30000)).is_discarded());
    EXPECT_TRUE(platform::json::parseOrDiscarded("").is_discarded());
    EXPECT_EQ(platform::json::parseOrDiscarded(R"({"a": 1})"), json({{"a", 1}}));
}

}  // namespace
