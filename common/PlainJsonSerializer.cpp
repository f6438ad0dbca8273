#include "common/PlainJsonSerializer.h"

#include "platform/json/Reader.h"
#include "utils/Files.h"
#include "utils/Paths.h"

namespace common {

void PlainJsonSerializer::write(const nlohmann::json& value) {
    utils::writeTextFile(utils::fromWide(path), value.dump(2));
}

nlohmann::json PlainJsonSerializer::read() {
    return platform::json::parse(readFile());
}

}  // namespace common
