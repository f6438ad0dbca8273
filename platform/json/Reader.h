#pragma once
// The one way in for JSON and UBJSON that come from a file or from a peer. Nesting is bounded
// (the library reads and copies nested values by recursion, so a deep enough file would end the
// program on the stack), so are the element counts a UBJSON container declares (the library would
// make up that many nulls or flags of a typed one from no bytes at all) and the values a document
// builds (an empty object costs some hundred bytes however few it is read from), and errors tell
// where and what went wrong, never the text they met: a value may be a key of the configuration.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::json {

// Far beyond any document the program writes or reads, far below what a thread's stack holds.
inline constexpr std::size_t kMaxDepth = 256;

// The values a document may build, each number, text, flag, null, array and object one: far beyond
// what the program reads (a store or a reply of some hundred values, a chart of some thousand),
// and some hundred MiB at most (a million empty objects in an array take 80 MiB, in an object
// more). JSON text takes two bytes a value at least, so a text of 2 MiB or less is always within
// it; UBJSON takes one, or none for the nulls and flags of a typed container.
inline constexpr std::size_t kMaxValues = std::size_t{1} << 20;

// The error id of a document nested deeper than kMaxDepth.
inline constexpr int kTooDeep = 1;
// The error id of a container that declares more elements than the rest of the input can hold
// (each takes a byte at least), or of counts that together declare more than the input has bytes.
inline constexpr int kCountBeyondInput = 2;
// The error id of a document of more values than its reader's bound.
inline constexpr int kTooManyValues = 3;

// One of the library's exceptions, so that callers that catch those catch it too; `id` is the
// library's error id ("parse_error.113" is 113), or kTooDeep, kCountBeyondInput or kTooManyValues.
class ReadError : public nlohmann::json::exception {
  public:
    ReadError(const std::string& what, int id, std::size_t byte, std::string key)
        : nlohmann::json::exception(id, what.c_str()), byte_(byte), key_(std::move(key)) {}

    // Where reading stopped, counted from 1; 0 when not known.
    std::size_t byte() const { return byte_; }
    // The name of the innermost member being read, empty at the top.
    const std::string& key() const { return key_; }

  private:
    std::size_t byte_;
    std::string key_;
};

// Raise ReadError for anything that is not one whole document within the bounds; a reader of a
// document that is small by nature gives a smaller bound of values.
nlohmann::json parse(std::string_view text, std::size_t maxValues = kMaxValues);
nlohmann::json parseUbjson(std::span<const std::uint8_t> bytes, std::size_t maxValues = kMaxValues);

// For answers whose shape is checked anyway: a discarded value (is_discarded()) instead of raising.
nlohmann::json parseOrDiscarded(std::string_view text);

// Whether the reader would take the value back: nested no deeper than kMaxDepth, and of no more
// than maxValues values. For writers, which never write what their reader would refuse.
bool withinBounds(const nlohmann::json& value, std::size_t maxValues = kMaxValues);

}  // namespace platform::json
