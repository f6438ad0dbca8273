#pragma once
// The program's arguments as the one command-line text that the application base parses.

#include <string>
#include <string_view>

namespace app {

// The argument as the parser reads it back: bare when it can be, otherwise in the first quote
// character it does not contain. An empty argument stays empty (the parser skips it).
std::string quoteArgument(std::string_view argument);

// argv[1..argc) joined by single spaces, each argument quoted as needed; argv[0] is left out.
std::wstring joinCommandLine(int argc, const char* const* argv);

}  // namespace app
