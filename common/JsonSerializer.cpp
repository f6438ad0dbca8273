#include "common/JsonSerializer.h"

#include "platform/files/ReadFile.h"
#include "utils/Paths.h"

#include <stdexcept>

namespace common {

std::string JsonSerializer::readFile() const {
    const auto file = utils::fromWide(path);
    auto read = platform::files::readRegularFile(file, kMaxFileBytes);
    if (!read.ok()) throw std::runtime_error("\"" + file.string() + "\" " + read.reason(kMaxFileBytes));
    return std::move(read.bytes);
}

}  // namespace common
