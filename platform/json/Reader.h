#pragma once
// The one way in for JSON and UBJSON that come from a file or from a peer. Nesting is bounded
// (the library reads and copies nested values by recursion, so a deep enough file would end the
// program on the stack), so are the element counts a UBJSON container declares (the library would
// make up that many nulls or flags of a typed one from no bytes at all), and errors tell where and
// what went wrong, never the text they met: a value may be a key of the configuration.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::json {

// Far beyond any document the program writes or reads, far below what a thread's stack holds.
inline constexpr std::size_t kMaxDepth = 256;

// The error id of a document nested deeper than kMaxDepth.
inline constexpr int kTooDeep = 1;
// The error id of a container that declares more elements than the rest of the input can hold
// (each takes a byte at least), or of counts that together declare more than the input has bytes.
inline constexpr int kCountBeyondInput = 2;

// One of the library's exceptions, so that callers that catch those catch it too; `id` is the
// library's error id ("parse_error.113" is 113), or kTooDeep or kCountBeyondInput.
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

// Raise ReadError for anything that is not one whole document within the bound.
nlohmann::json parse(std::string_view text);
nlohmann::json parseUbjson(std::span<const std::uint8_t> bytes);

// For answers whose shape is checked anyway: a discarded value (is_discarded()) instead of raising.
nlohmann::json parseOrDiscarded(std::string_view text);

}  // namespace platform::json
