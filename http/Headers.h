#pragma once

#include <map>
#include <string>

namespace http {

// Header name to value; names are ordered byte-wise and may repeat (two Set-Cookie lines).
using Headers = std::multimap<std::string, std::string>;

}  // namespace http
