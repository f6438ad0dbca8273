#pragma once
// The process-wide crash reporter over the crash-report layer. At most one exists; a static
// owner closes it at process exit.

#include "common/CrashReporterConfig.h"

#include <string>

class CrashReporter {
  public:
    // Creates the one reporter unless one exists; a later call changes nothing.
    static void initialize(CrashReporterConfig config);
    // Null before initialize.
    static CrashReporter* instance();
    // Closes crash reporting as process exit would, so that a later initialize starts it again.
    static void resetForTesting();

    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    void setTag(const std::string& key, const std::string& value);
    // Sends one handled-error event.
    void captureException(const std::string& type, const std::string& value);

  private:
    explicit CrashReporter(const CrashReporterConfig& config);
};
