/*
 * Brings up crash reporting, then logging, from one configuration provider. The reporter's
 * settings are copied field by field before initialize, and the source tag goes on whichever
 * reporter then exists. Logging sets the maximum severity to warning, moves log files left in the
 * data folder beside the new log, and opens it.
 */
#include "common/GlobalInit.h"

#include "common/CrashReporter.h"
#include "common/IConfigurationProvider.h"
#include "platform/log/Log.h"
#include "utils/Paths.h"
#include "utils/System.h"

namespace common {

void GlobalInit(const IConfigurationProvider& provider) {
    CrashReporterConfig config;
    config.databasePath = provider.getCrashDumpPath();
    config.handlerPath = provider.getCrashHandlerPath();
    config.attachmentPath = provider.getLogPath();
    config.dsn = provider.getCrashReportDsn();
    config.version = provider.getVersion();
    config.environment = provider.getEnvironment();
    // The machine GUID serves as the reporter's user id.
    config.userId = utils::getMachineGuid();
    config.productId = provider.getProductId();
    config.consentGiven = provider.isCrashReportConsentGiven();
    CrashReporter::initialize(std::move(config));
    // The tag also goes on a reporter made by an earlier call, whose own config was kept.
    if (auto* reporter = CrashReporter::instance())
        reporter->setTag("app", provider.getCrashReportSourceName());

    platform::log::setMaxSeverity(platform::log::Severity::warning);
    const auto log = utils::fromWide(provider.getLogPath());
    // Earlier versions wrote the log and its older copies (log.1.txt ...) in the data folder.
    utils::moveEarlierFiles(utils::fromWide(provider.getDataPath()), log.parent_path(),
                            [](const std::string& name) {
                                // Matches names that start with "log", end in ".txt" and are
                                // longer than 4 characters: "log.txt" and "log.1.txt" match,
                                // "log.dat" does not.
                                return name.rfind("log", 0) == 0 && name.size() > 4 &&
                                       name.compare(name.size() - 4, 4, ".txt") == 0;
                            });
    // The file is opened only after the move, so older copies already sit beside it.
    platform::log::initFile(log);
    LOG_INFO << "=========================\n" << provider.getProductNameW() << " v" << provider.getVersionW();
}

}  // namespace common
