#pragma once

#include <cstdint>

namespace testing_support {

// A port of 127.0.0.1 on which nothing listens: bound once, then released.
std::uint16_t unusedPort();

// Whether a TCP connection to 127.0.0.1:port is accepted now.
bool portAccepts(std::uint16_t port);

}  // namespace testing_support
