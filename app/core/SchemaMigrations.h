#pragma once

#include <string_view>

namespace Poco::Data {
class Session;
}

namespace app {

inline constexpr int kLatestSchemaVersion = 6;

// The schema version an application version left behind (prefix test on the version text).
int schemaVersionForAppVersion(std::string_view appVersion);

// Runs one migration step (0 to kLatestSchemaVersion) in one transaction that also records the step as the
// schema version, so an interrupted step leaves the file as it was. Raises on failure.
void runMigrationStep(Poco::Data::Session& session, int step);

}  // namespace app
