#pragma once

namespace common {

// The SDK's service notifications as the node handles them.
enum class ServiceEvent : int {
    Unavailable = 0,  // also raised by the node after a failed initialisation
    Available = 1,
    StoppedViaTaskbar = 2,
    StartedViaTaskbar = 3,
};

}  // namespace common
