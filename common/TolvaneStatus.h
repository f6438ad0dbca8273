#pragma once
// The SDK's initialisation result: TolvaneStatusFailed (255) means failed, every other value initialised.

#include "platform/tolvane/TolvaneClient.h"
