#pragma once
// Reads and writes one JSON value as a file.

#include <nlohmann/json.hpp>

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

  protected:
    std::wstring path;
};

}  // namespace common
