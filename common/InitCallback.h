#pragma once

#include "common/TolvaneStatus.h"

namespace common {

// Handed to the SDK with the node as context; the SDK calls it once per initialisation request.
void InitCallback(TolvaneStatus status, void* context);

}  // namespace common
