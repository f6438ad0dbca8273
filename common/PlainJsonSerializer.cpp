/*
 * Writes JSON text indented by two spaces, only after checkWritable has passed the value and its
 * size, and reads it back through the parser bounded by kMaxValues.
 */
#include "common/PlainJsonSerializer.h"

#include "platform/json/Reader.h"
#include "utils/Files.h"
#include "utils/Paths.h"

namespace common {

void PlainJsonSerializer::write(const nlohmann::json& value) {
    const std::string text = value.dump(2);
    checkWritable(value, text.size());
    utils::writeTextFile(utils::fromWide(path), text);
}

nlohmann::json PlainJsonSerializer::read() {
    return platform::json::parse(readFile(), kMaxValues);
}

}  // namespace common
