#pragma once

#include "platform/crashreport/sentry.h"
#include "tests/support/Sandbox.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace crashreport_test {

struct EnvelopeItem {
    nlohmann::json header;
    std::string payload;
};
struct ParsedEnvelope {
    nlohmann::json header;
    std::vector<EnvelopeItem> items;
};
// Reads items by their length, so payloads may hold line breaks.
ParsedEnvelope parseEnvelope(const std::string& text);

std::filesystem::path handlerProgram();

// Waits (bounded, then kills) for a child; its wait status.
int waitForChild(int pid);

// Waits (bounded) until every child this process adopted as subreaper has ended.
void waitForDetachedChildren();

// Runs crashpad_handler with the arguments and returns its exit code (-1 when it had to be killed);
// its standard error goes to errorFile when one is named.
int runHandler(const std::vector<std::string>& arguments, const std::filesystem::path& errorFile = {});

// Forks a child that runs body and then raises signal; the signal that ended it, or -1.
int crashChild(const std::function<void()>& body, int signal);

// A sandbox with a report database "crashdumps" and a log file to attach; crash reporting is closed
// after each test.
class CrashReportTest : public testing_support::SandboxTest {
protected:
    void TearDown() override { sentry_close(); }

    std::filesystem::path database() const { return sandbox / "crashdumps"; }
    std::filesystem::path logFile() const { return sandbox / "log.txt"; }
    std::vector<std::filesystem::path> pending(const std::string& extension) const;

    // The options of the application's crash reporter; the handler program is missing unless given.
    void initialize(const std::string& dsn, bool consent, const std::string& handler = "",
                    const std::string& caFile = "");
    // One handled error, as the application reports it.
    sentry_uuid_t captureError(const char* type, const char* value);
};

}  // namespace crashreport_test
