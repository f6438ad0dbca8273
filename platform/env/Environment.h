#pragma once
// Environment variables set while other threads may run. glibc's setenv moves the array that
// getenv walks and frees the old one, so a thread reading the environment meanwhile can read
// freed memory and crash; some libraries start a thread in their initialisers, before main (the
// web engine does), and under libfaketime every timed wait reads the environment. Here each change
// publishes a whole new array, and no array or entry once published is ever freed.

#include <string>
#include <utility>
#include <vector>

namespace platform::env {

// Sets each name to its value; a name already set is replaced only if `overwrite`.
void set(const std::vector<std::pair<std::string, std::string>>& values, bool overwrite = true);
void unset(const std::string& name);

}  // namespace platform::env
