#include "app/shell/CommandLine.h"

#include "utils/Text.h"

#include <algorithm>

namespace app {
namespace {

// The parser splits at these (the classic locale's white space) and takes a leading quote
// character as the start of a quoted argument.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kQuotes = "\"'`";

bool needsQuotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(kWhiteSpace) != std::string_view::npos ||
           kQuotes.find(argument.front()) != std::string_view::npos;
}

}  // namespace

std::string quoteArgument(std::string_view argument) {
    if (!needsQuotes(argument)) return std::string(argument);
    for (const char quote : kQuotes) {
        if (argument.find(quote) == std::string_view::npos) {
            std::string quoted(1, quote);
            quoted.append(argument);
            quoted.push_back(quote);
            return quoted;
        }
    }
    // Every quote character occurs: the parser turns \" back into a quote.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::wstring joinCommandLine(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        if (!text.empty()) text.push_back(' ');
        text += quoteArgument(argv[i]);
    }
    return utils::toWide(text);
}

}  // namespace app
