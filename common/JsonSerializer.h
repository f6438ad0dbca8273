#pragma once
// Reads and writes one JSON value as a file.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

class JsonSerializer {
  public:
    explicit JsonSerializer(std::wstring path) : path(std::move(path)) {}
    virtual ~JsonSerializer() = default;

    // Replaces the file's contents; raises when the file can't be written.
    virtual void write(const nlohmann::json& value) = 0;
    // Raises platform::json::ReadError for contents it can't read.
    virtual nlohmann::json read() = 0;

    const std::wstring& getPath() const { return path; }

    // The settings hold the cached remote configuration, a reply of at most 4 MiB, which UBJSON
    // writes at most about 2.25 times as large (a number as nine bytes); the rest is some hundred
    // bytes. A file beyond this is not the program's.
    static constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;
    // What those bytes may build: the program writes some thirty values (the cached configuration
    // is a record of some texts), while a file of the format's smallest values would make one for
    // each byte, some GiB of them.
    static constexpr std::size_t kMaxValues = 4096;

  protected:
    // The whole file; raises std::runtime_error naming the file and why when it is missing, can't
    // be read, is not a regular file (never waited on) or is larger than kMaxFileBytes.
    std::string readFile() const;
    // Raises std::runtime_error unless readFile and the reader would take the value written as
    // these bytes back: the file on disk then stays as it is.
    void checkWritable(const nlohmann::json& value, std::size_t bytes) const;

    std::wstring path;
};

}  // namespace common
