#pragma once

#include <cstdint>

namespace app::data {

// Values of Users.Status.
enum class UserStatus : std::uint32_t {
    LoggedOut = 0,
    Active = 1,
};

}  // namespace app::data
