#pragma once

#include <string>
#include <unordered_map>

namespace common {

// The extra install parameters of the command line (cid, sid, pid, oid, uid, pbid) by name.
using ExtraParameters = std::unordered_map<std::string, std::string>;

}  // namespace common
