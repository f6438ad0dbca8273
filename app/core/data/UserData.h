#pragma once

#include "app/core/data/UserStatus.h"

#include <cstdint>
#include <string>

namespace app::data {

// A user as the users manager keeps it; ID 0 means no user.
struct UserData {
    std::uint32_t ID = 0;
    double Points = 0.0;
    std::string UserName;
    std::string PartnerId;
    std::uint32_t Status = static_cast<std::uint32_t>(UserStatus::Active);

    bool isComplete() const { return ID != 0 && !UserName.empty() && !PartnerId.empty(); }
    bool isSignedIn() const {
        return isComplete() && Status == static_cast<std::uint32_t>(UserStatus::Active);
    }
};

}  // namespace app::data
