#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

// A partner offer claimed on this machine; no UserId while the claim is dangling.
struct ClaimedOffer {
    std::string Id;
    double Points = 0.0;
    std::optional<std::uint32_t> UserId;
};

}  // namespace app
