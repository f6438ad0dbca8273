#pragma once

#include <string>

// The crash-reporting options, taken from the configuration provider.
struct CrashReporterConfig {
    std::wstring databasePath;
    std::wstring handlerPath;
    std::wstring attachmentPath;
    std::string dsn;
    std::string version;
    std::string environment;
    std::string userId;
    std::string productId;
    bool consentGiven = false;
};
