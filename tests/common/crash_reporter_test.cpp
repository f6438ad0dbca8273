/*
 * Tests the crash reporter singleton and the start-up routine that turns on reporting and the log
 * file. Reports go into a database folder inside a sandbox, and no handler program exists there,
 * so reports stay on disk as .envelope files under pending. The helpers find those files and pull
 * out each one's event line. TearDown resets the singleton and the log sink so that every test
 * starts with no reporter.
 */
#include "common/CrashReporter.h"
#include "common/DefaultConfigAdapter.h"
#include "common/GlobalInit.h"
#include "common/config/DefaultConfig.h"
#include "platform/log/Log.h"
#include "tests/support/Sandbox.h"
#include "utils/Paths.h"
#include "utils/System.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sstream>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::SandboxTest;

// The framework layer over a data folder of the test's own.
class SandboxProvider : public common::DefaultConfigAdapter<config::DefaultConfig> {
  public:
    // Keeps the data folder and overrides only the path and stub methods the start-up routine
    // needs.
    explicit SandboxProvider(std::filesystem::path data) : data(std::move(data)) {}
    std::wstring getDataPath() const override { return utils::pathToWide(data); }
    // The state folder's place in the sandbox.
    std::wstring getLogPath() const override {
        // Goes two levels up from the data folder (sandbox/data/Orbelin) to
        // sandbox/state/orbelin/log.txt, the state folder the tests create.
        return utils::pathToWide(data.parent_path().parent_path() / "state" / "orbelin" / "log.txt");
    }
    void applyDistributionMatch(const common::DistributionMatchResult&) override {}
    nlohmann::json serialize() const override { return nullptr; }
    void deserialize(const nlohmann::json&) override {}
    void loadPartners() override {}

  private:
    std::filesystem::path data;
};

class CrashReporterTest : public SandboxTest {
  protected:
    void TearDown() override {
        // Without the reset, the next test's initialize would find the previous reporter and keep
        // it.
        CrashReporter::resetForTesting();
        platform::log::initFile({});
    }

    // Gives a full configuration with consent already granted; tests change single fields, such as
    // consent or the database, from this base.
    CrashReporterConfig configFor(const std::filesystem::path& database) const {
        CrashReporterConfig config;
        config.databasePath = utils::pathToWide(database);
        // No handler program: nothing leaves the machine.
        config.handlerPath = utils::pathToWide(sandbox / "no-handler");
        config.attachmentPath = utils::pathToWide(sandbox / "log.txt");
        config.dsn = "https://0123456789abcdef0123456789abcdef@crash.invalid/7";
        config.version = "0.17.0";
        config.environment = "prod";
        config.userId = "user-42";
        config.productId = "orbelin";
        config.consentGiven = true;
        return config;
    }

    static std::vector<std::filesystem::path> envelopes(const std::filesystem::path& database) {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        // The error_code overload makes a missing pending folder give an empty list instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(database / "pending", ec))
            if (entry.path().extension() == ".envelope") found.push_back(entry.path());
        return found;
    }

    // The event item of an envelope.
    static json eventOf(const std::filesystem::path& envelope) {
        std::istringstream lines(testing_support::readFile(envelope));
        std::string line;
        while (std::getline(lines, line)) {
            // Parsing without exceptions turns header lines and attachment bytes that are not JSON
            // into discarded values, which the object check skips.
            const auto value = json::parse(line, nullptr, false);
            if (value.is_object() && value.contains("exception")) return value;
        }
        // null when no line is an event, which the caller's is_object assertion reports along with
        // the envelope text.
        return nullptr;
    }
};

TEST_F(CrashReporterTest, HandledErrorGivesOneEnvelopeWithReleaseTagAndUser) {
    // Null before initialize, which proves TearDown's reset works across tests.
    EXPECT_EQ(CrashReporter::instance(), nullptr);
    CrashReporter::initialize(configFor(sandbox / "crashdumps"));
    auto* reporter = CrashReporter::instance();
    ASSERT_NE(reporter, nullptr);
    reporter->setTag("app", "Orbelin");
    reporter->captureException("DatabaseError", "Failed to open the database");

    const auto found = envelopes(sandbox / "crashdumps");
    ASSERT_EQ(found.size(), 1u);
    const auto event = eventOf(found.front());
    ASSERT_TRUE(event.is_object()) << testing_support::readFile(found.front());
    // The release is built as productId@version from the configuration.
    EXPECT_EQ(event.at("release"), "orbelin@0.17.0");
    EXPECT_EQ(event.at("environment"), "prod");
    EXPECT_EQ(event.at("tags").at("app"), "Orbelin");
    EXPECT_EQ(event.at("user").at("id"), "user-42");
    const auto& exception = event.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("type"), "DatabaseError");
    EXPECT_EQ(exception.at("value"), "Failed to open the database");
}

// A second initialize is ignored: the instance and its database stay the first ones, and nothing
// is written to the second folder.
TEST_F(CrashReporterTest, SecondInitializeKeepsTheFirstConfiguration) {
    CrashReporter::initialize(configFor(sandbox / "first"));
    auto* first = CrashReporter::instance();
    CrashReporter::initialize(configFor(sandbox / "second"));
    EXPECT_EQ(CrashReporter::instance(), first);
    first->captureException("E", "v");
    EXPECT_EQ(envelopes(sandbox / "first").size(), 1u);
    EXPECT_TRUE(envelopes(sandbox / "second").empty());
}

// An earlier version's log and its older copies, in the data folder, move to the state folder,
// where the new records follow the old ones.
TEST_F(CrashReporterTest, GlobalInitMovesAnEarlierLogToTheStateFolder) {
    const auto data = sandbox / "data" / "Orbelin";
    const auto state = sandbox / "state" / "orbelin";
    // A rotated copy and an unrelated settings file sit beside the old log, to show that only log
    // files move.
    sandbox.write("data/Orbelin/log.txt", "an earlier record\n");
    sandbox.write("data/Orbelin/log.3.txt", "an older record\n");
    sandbox.write("data/Orbelin/config.dat", "settings");
    std::filesystem::create_directories(state);
    SandboxProvider provider(data);
    common::GlobalInit(provider);
    LOG_WARNING << "a new record";
    platform::log::flush();
    const auto log = testing_support::readFile(state / "log.txt");
    // rfind at position 0 checks that the file starts with the old content, so new records are
    // appended after it.
    EXPECT_EQ(log.rfind("an earlier record\n", 0), 0u) << log;
    EXPECT_NE(log.find("a new record"), std::string::npos) << log;
    EXPECT_EQ(testing_support::readFile(state / "log.3.txt"), "an older record\n");
    EXPECT_FALSE(std::filesystem::exists(data / "log.txt"));
    EXPECT_FALSE(std::filesystem::exists(data / "log.3.txt"));
    EXPECT_EQ(testing_support::readFile(data / "config.dat"), "settings");
}

// With consent off, the reporter still exists but captureException writes no envelope.
TEST_F(CrashReporterTest, WithoutConsentNothingIsRecorded) {
    auto config = configFor(sandbox / "crashdumps");
    config.consentGiven = false;
    CrashReporter::initialize(std::move(config));
    CrashReporter::instance()->captureException("E", "v");
    EXPECT_TRUE(envelopes(sandbox / "crashdumps").empty());
}

TEST_F(CrashReporterTest, GlobalInitStartsReportingAndTheLog) {
    const auto data = sandbox / "data" / "Orbelin";
    const auto state = sandbox / "state" / "orbelin";
    SandboxProvider provider(data);
    std::filesystem::create_directories(state);
    common::GlobalInit(provider);

    auto* reporter = CrashReporter::instance();
    ASSERT_NE(reporter, nullptr);
    struct stat info {};
    // The start-up routine creates the crash folder readable by its owner only.
    ASSERT_EQ(::stat((data / "crashdumps").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The start banner is below the threshold: no file yet.
    platform::log::flush();
    EXPECT_FALSE(std::filesystem::exists(state / "log.txt"));
    LOG_WARNING << "first warning";
    platform::log::flush();
    // The log goes only to the state folder, never to the data folder.
    EXPECT_FALSE(std::filesystem::exists(data / "log.txt"));
    const auto log = testing_support::readFile(state / "log.txt");
    EXPECT_NE(log.find("first warning"), std::string::npos);
    EXPECT_EQ(log.find("========================="), std::string::npos);

    reporter->captureException("DatabaseError", "boom");
    const auto found = envelopes(data / "crashdumps");
    ASSERT_EQ(found.size(), 1u);
    const auto envelope = testing_support::readFile(found.front());
    const auto event = eventOf(found.front());
    EXPECT_EQ(event.at("release"), "orbelin@0.17.0");
    EXPECT_EQ(event.at("tags").at("app"), "Orbelin");
    // At start-up the user id is the machine GUID, not a configured value.
    EXPECT_EQ(event.at("user").at("id"), utils::getMachineGuid());
    // The log file goes with the report.
    EXPECT_NE(envelope.find("first warning"), std::string::npos);
}

}  // namespace
