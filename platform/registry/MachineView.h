#pragma once
// The read-only machine part of the registry, filled from the system once.

#include "platform/registry/Hive.h"

#include <mutex>
#include <string>

namespace platform::registry::internal {

// The view, built on first use; use it only while holding machineViewMutex().
Hive& machineViewLocked();
std::mutex& machineViewMutex();
void resetMachineView();

// "0123456789abcdef0123456789abcdef" -> "01234567-89ab-cdef-0123-456789abcdef"; empty when the
// text is not 32 hex digits (surrounding white space ignored).
std::wstring formatMachineGuid(const std::string& machineId);

}  // namespace platform::registry::internal
