#pragma once

#include "common/JsonSerializer.h"

namespace common {

// JSON text, the encoding of the older settings file.
class PlainJsonSerializer : public JsonSerializer {
  public:
    using JsonSerializer::JsonSerializer;

    void write(const nlohmann::json& value) override;
    nlohmann::json read() override;
};

}  // namespace common
