// crashpad_handler: started by the crash-report layer; uploads the database's pending reports and exits.
//   crashpad_handler --database <folder> [--ca-file <pem>] [--no-consent-required]

#include "platform/crashreport/Upload.h"
#include "platform/log/Log.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    platform::crashreport::UploadOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--database" && i + 1 < argc) {
            options.database = argv[++i];
        } else if (argument == "--ca-file" && i + 1 < argc) {
            options.extraCaFile = argv[++i];
        } else if (argument == "--no-consent-required") {
            options.consentRequired = false;
        } else {
            std::cerr << "usage: crashpad_handler --database <folder> [--ca-file <pem>] [--no-consent-required]\n";
            return 2;
        }
    }
    if (options.database.empty()) {
        std::cerr << "crashpad_handler: --database is required\n";
        return 2;
    }
    // The transfers' own warnings (an extra CA file that adds no trust) are records; this program
    // has no log file, so they go where its other messages go.
    platform::log::addListener([](const platform::log::Entry& entry) {
        std::cerr << "crashpad_handler: " << entry.message << "\n";
    });
    const auto result = platform::crashreport::uploadPending(options);
    return result.kept == 0 ? 0 : 1;
}
