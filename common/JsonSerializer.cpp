/*
 * Holds the limits shared by the serializers. readFile reads the whole file through
 * readRegularFile, capped at kMaxFileBytes. checkWritable refuses a value before anything is
 * written when its byte count, or its count of values and depth, is more than readFile and the
 * bounded reader would take back.
 */
#include "common/JsonSerializer.h"

#include "platform/files/ReadFile.h"
#include "platform/json/Reader.h"
#include "utils/Paths.h"

#include <stdexcept>

namespace common {

std::string JsonSerializer::readFile() const {
    const auto file = utils::fromWide(path);
    auto read = platform::files::readRegularFile(file, kMaxFileBytes);
    // The message names the file in quotes, followed by the reason readRegularFile gives for the
    // cap.
    if (!read.ok()) throw std::runtime_error("\"" + file.string() + "\" " + read.reason(kMaxFileBytes));
    return std::move(read.bytes);
}

void JsonSerializer::checkWritable(const nlohmann::json& value, std::size_t bytes) const {
    const auto file = utils::fromWide(path);
    // The size is tested first, so an oversized value is never walked for its count of values.
    if (bytes > kMaxFileBytes)
        throw std::runtime_error("\"" + file.string() + "\" not written: " + std::to_string(bytes) +
                                 " bytes, more than " + std::to_string(kMaxFileBytes));
    if (!platform::json::withinBounds(value, kMaxValues))
        throw std::runtime_error("\"" + file.string() + "\" not written: more than " +
                                 std::to_string(kMaxValues) + " values or " +
                                 std::to_string(platform::json::kMaxDepth) + " levels");
}

}  // namespace common
