#include "common/UniversalBinaryJsonSerializer.h"

#include "platform/json/Reader.h"
#include "utils/Files.h"
#include "utils/Paths.h"

#include <stdexcept>

namespace common {

void UniversalBinaryJsonSerializer::write(const nlohmann::json& value) {
    const auto bytes = nlohmann::json::to_ubjson(value, false, false);
    checkWritable(value, bytes.size());
    const auto file = utils::fromWide(path);
    // The file is replaced whole (temporary file and rename) and readable by the user only.
    if (!utils::writeBinaryFile(file, std::span<const std::uint8_t>(bytes.data(), bytes.size())))
        throw std::runtime_error("Unable to write \"" + file.string() + "\" file");
    std::error_code ec;
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
}

nlohmann::json UniversalBinaryJsonSerializer::read() {
    const auto bytes = readFile();
    return platform::json::parseUbjson(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        kMaxValues);
}

}  // namespace common
