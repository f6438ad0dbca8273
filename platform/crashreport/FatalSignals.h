#pragma once
// Writes a minimal report when the process dies of SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL, then
// lets the signal take its default action. The handler only uses async-signal-safe calls: everything it
// writes besides the signal, thread, time and backtrace is formatted beforehand by prepare.

#include <string>

namespace platform::crashreport::fatal {

// The report's fixed lines and where it goes; enabled false writes nothing. Not for signal handlers.
void prepare(const std::string& fixedLines, const std::string& reportPath, bool enabled);
void install();
void uninstall();

}  // namespace platform::crashreport::fatal
