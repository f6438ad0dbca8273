#pragma once
// Environment variables set while other threads may run. glibc's setenv moves the array that
// getenv walks and frees the old one, so a thread reading the environment meanwhile can read
// freed memory and crash; some libraries start a thread in their initialisers, before main (the
// web engine does), and under libfaketime every timed wait reads the environment. Here each change
// publishes a whole new array, and no array or entry once published is ever freed nor changed.
//
// That holds for the changes made here only. A library that calls setenv, unsetenv or putenv
// itself changes the published array in place (glibc's unsetenv moves the entries after the one it
// removes) or replaces it with one of its own: GTK's start unsets DESKTOP_STARTUP_ID, so the
// program takes it (and XDG_ACTIVATION_TOKEN) out through here before the toolkit starts. Any other
// variable a library would change belongs here the same way.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::env {

// Sets each name to its value; a name already set is replaced only if `overwrite`.
void set(const std::vector<std::pair<std::string, std::string>>& values, bool overwrite = true);
void unset(const std::string& name);
// Removes the name and answers the value it had; nothing when it was not set.
std::optional<std::string> take(const std::string& name);

}  // namespace platform::env
