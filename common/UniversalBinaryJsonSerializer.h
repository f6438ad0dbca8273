#pragma once

#include "common/JsonSerializer.h"

namespace common {

// UBJSON, the settings file's encoding.
class UniversalBinaryJsonSerializer : public JsonSerializer {
  public:
    using JsonSerializer::JsonSerializer;

    void write(const nlohmann::json& value) override;
    nlohmann::json read() override;
};

}  // namespace common
