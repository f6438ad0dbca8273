#pragma once

#include <string_view>

namespace platform::net {

// Whether the address begins with the scheme https (in any case) and has something after "https://".
bool isHttpsUrl(std::string_view url);

}  // namespace platform::net
