#include "platform/crashreport/Envelope.h"
#include "tests/platform/crashreport/CrashReportFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

using crashreport_test::CrashReportTest;
using crashreport_test::parseEnvelope;
using nlohmann::json;
using testing_support::readFile;

constexpr const char* kDsn = "https://0123abcd@127.0.0.1:9/42";

std::string uuidText(const sentry_uuid_t& uuid) {
    char text[37];
    sentry_uuid_as_string(&uuid, text);
    return text;
}

TEST_F(CrashReportTest, AHandledErrorBecomesOneEnvelope) {
    initialize(kDsn, true);
    const sentry_uuid_t id = captureError("DatabaseError", "Failed to open data.db");
    ASSERT_FALSE(sentry_uuid_is_nil(&id));

    const auto files = pending(".envelope");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].stem().string(), uuidText(id));
    struct stat info {};
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto envelope = parseEnvelope(readFile(files[0]));
    EXPECT_EQ(envelope.header["event_id"], uuidText(id));
    EXPECT_EQ(envelope.header["dsn"], kDsn);
    ASSERT_EQ(envelope.items.size(), 2u);
    EXPECT_EQ(envelope.items[0].header["type"], "event");
    const json event = json::parse(envelope.items[0].payload);
    EXPECT_EQ(event["event_id"], uuidText(id));
    EXPECT_EQ(event["release"], "orbelin@0.17.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["user"]["id"], "{8e2f4c1a-0000-4000-8000-00000000abcd}");
    EXPECT_EQ(event["tags"]["app"], "Orbelin");
    const json& exception = event["exception"]["values"].at(0);
    EXPECT_EQ(exception["type"], "DatabaseError");
    EXPECT_EQ(exception["value"], "Failed to open data.db");
    EXPECT_EQ(exception["stacktrace"]["frames"], json::array());

    EXPECT_EQ(envelope.items[1].header["type"], "attachment");
    EXPECT_EQ(envelope.items[1].header["filename"], "log.txt");
    EXPECT_EQ(envelope.items[1].payload, readFile(logFile()));
}

// The attached log is read up to 4 MiB; a larger one stays out of the report, told.
TEST_F(CrashReportTest, TheAttachmentIsReadWithinItsSizeBound) {
    constexpr std::uint64_t kMaxBytes = 4 * 1024 * 1024;
    initialize(kDsn, true);
    for (const std::uint64_t size : {kMaxBytes, kMaxBytes + 1}) {
        SCOPED_TRACE(size);
        for (const auto& file : pending(".envelope")) std::filesystem::remove(file);
        testing_support::makeSparseFile(logFile(), size, "log");
        testing_support::LogCapture log;
        captureError("DatabaseError", "Failed to open data.db");
        const auto files = pending(".envelope");
        ASSERT_EQ(files.size(), 1u);
        const auto envelope = parseEnvelope(readFile(files[0]));
        if (size == kMaxBytes) {
            ASSERT_EQ(envelope.items.size(), 2u);
            EXPECT_EQ(envelope.items[1].payload.size(), kMaxBytes);
            EXPECT_EQ(log.count(), 0u);
        } else {
            EXPECT_EQ(envelope.items.size(), 1u);
            EXPECT_TRUE(log.contains(platform::log::Severity::warning,
                                     "goes without its attachment " + logFile().string() +
                                         ", which has 4194305 bytes, more than 4194304"));
        }
    }
}

TEST_F(CrashReportTest, ALaterTagReplacesTheFirstOne) {
    initialize(kDsn, true);
    sentry_set_tag("app", "Partner Edition");
    captureError("E", "v");
    const auto files = pending(".envelope");
    ASSERT_EQ(files.size(), 1u);
    const json event = json::parse(parseEnvelope(readFile(files[0])).items.at(0).payload);
    EXPECT_EQ(event["tags"]["app"], "Partner Edition");
}

TEST_F(CrashReportTest, WithoutConsentNothingIsRecorded) {
    initialize(kDsn, false);
    const sentry_uuid_t id = captureError("E", "v");
    EXPECT_TRUE(sentry_uuid_is_nil(&id));
    EXPECT_TRUE(pending(".envelope").empty());
}

TEST_F(CrashReportTest, ConsentIsKeptInTheDatabase) {
    initialize(kDsn, false);
    EXPECT_EQ(readFile(database() / "user-consent"), "0\n");
    sentry_user_consent_give();
    EXPECT_EQ(readFile(database() / "user-consent"), "1\n");
    sentry_close();

    // A new start that requires consent and does not ask again uses the stored answer.
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_dsn(options, kDsn);
    sentry_options_set_database_path(options, database().c_str());
    sentry_options_set_require_user_consent(options, 1);
    ASSERT_EQ(sentry_init(options), 0);
    const sentry_uuid_t id = captureError("E", "v");
    EXPECT_FALSE(sentry_uuid_is_nil(&id));
    EXPECT_EQ(pending(".envelope").size(), 1u);
}

// A start that gives or refuses the answer already stored leaves the file as it is (no write, no
// flush to disk at every start); a changed answer replaces it.
TEST_F(CrashReportTest, TheStoredConsentIsWrittenOnlyWhenItChanges) {
    const auto inode = [&] {
        struct stat info {};
        return ::stat((database() / "user-consent").c_str(), &info) == 0 ? info.st_ino : 0;
    };
    initialize(kDsn, true);
    const auto first = inode();
    ASSERT_NE(first, 0u);
    sentry_close();
    initialize(kDsn, true);
    EXPECT_EQ(inode(), first);
    sentry_close();
    initialize(kDsn, false);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(readFile(database() / "user-consent"), "0\n");
    const auto refused = inode();
    sentry_close();
    initialize(kDsn, false);
    EXPECT_EQ(inode(), refused);
}

TEST_F(CrashReportTest, AMissingHandlerOrAnUnusableDatabaseLeavesTheProgramRunning) {
    initialize(kDsn, true, (sandbox / "missing" / "crashpad_handler").string());
    const sentry_uuid_t id = captureError("E", "v");
    EXPECT_FALSE(sentry_uuid_is_nil(&id));
    sentry_close();

    sandbox.write("blocked", "a file where the database folder should be");
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_database_path(options, (sandbox / "blocked" / "db").c_str());
    EXPECT_NE(sentry_init(options), 0);
    const sentry_uuid_t none = captureError("E", "v");
    EXPECT_TRUE(sentry_uuid_is_nil(&none));
}

TEST_F(CrashReportTest, ValuesKeepTheirShapeAndWrongUseIsHarmless) {
    sentry_value_t object = sentry_value_new_object();
    EXPECT_EQ(sentry_value_set_by_key(object, "k", sentry_value_new_string("v")), 0);
    sentry_value_t text = sentry_value_new_string("t");
    EXPECT_NE(sentry_value_set_by_key(text, "k", sentry_value_new_string("v")), 0);
    EXPECT_TRUE(sentry_value_is_null(sentry_value_new_null()));
    sentry_value_incref(object);
    sentry_value_decref(object);
    sentry_value_decref(object);
    sentry_value_decref(text);
    // Not initialised: nothing recorded, nothing crashes.
    sentry_set_tag(nullptr, "x");
    sentry_user_consent_give();
    const sentry_uuid_t id = captureError("E", "v");
    EXPECT_TRUE(sentry_uuid_is_nil(&id));
    EXPECT_NE(sentry_close(), 0);
}

// The handler uploads what is pending; one start of it per start of crash reporting is enough,
// however the consent is given, none without consent and none while nothing is pending.
TEST_F(CrashReportTest, TheHandlerIsStartedOnceAtEachStartWithConsentAndAPendingReport) {
    const auto starts = sandbox / "starts";
    const auto handler =
        sandbox.write("handler.sh", "#!/bin/sh\necho started >> '" + starts.string() + "'\n");
    ::chmod(handler.c_str(), 0700);
    // The handler is detached twice over; as subreaper this process can wait for it to end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto startsSoFar = [&] {
        crashreport_test::waitForDetachedChildren();
        const std::string lines = readFile(starts);
        return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    };
    struct Step {
        const char* what;
        std::function<void()> start;
        int starts;
    };
    auto startWithStoredConsent = [&] {
        sentry_options_t* options = sentry_options_new();
        sentry_options_set_database_pathw(options, database().wstring().c_str());
        sentry_options_set_handler_pathw(options, handler.wstring().c_str());
        sentry_options_set_require_user_consent(options, 1);
        sentry_init(options);
    };
    // A report an earlier run left (the stand-in handler uploads nothing, so it stays pending).
    const auto leaveReport = [&] {
        sandbox.write("crashdumps/pending/0b7a2c1e-0000-4000-8000-00000000abcd.crash", "orbelin-crash 1\n");
    };
    const Step steps[] = {
        {"first start, a report pending, consent refused",
         [&] {
             leaveReport();
             initialize(kDsn, false, handler.string());
         },
         0},
        {"later start, consent stored as refused", startWithStoredConsent, 0},
        {"consent given", [&] { initialize(kDsn, true, handler.string()); }, 1},
        {"later start, consent stored and given again", [&] { initialize(kDsn, true, handler.string()); }, 1},
        {"later start, consent stored", startWithStoredConsent, 1},
        {"no consent required",
         [&] {
             sentry_options_t* options = sentry_options_new();
             sentry_options_set_database_pathw(options, database().wstring().c_str());
             sentry_options_set_handler_pathw(options, handler.wstring().c_str());
             sentry_init(options);
             sentry_user_consent_give();
         },
         1},
        {"later start, consent stored, nothing pending",
         [&] {
             std::filesystem::remove_all(database() / "pending");
             startWithStoredConsent();
         },
         0},
        {"later start, consent given, nothing pending", [&] { initialize(kDsn, true, handler.string()); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = startsSoFar();
        step.start();
        EXPECT_EQ(startsSoFar() - before, step.starts);
        sentry_close();
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The child initialises crash reporting as the application does and dies of the signal.
class FatalSignalTest : public CrashReportTest, public ::testing::WithParamInterface<int> {
protected:
    int crashChild(bool consent) {
        return crashreport_test::crashChild(
            [&] {
                initialize(kDsn, consent);
                sentry_set_tag("app", "Orbelin\nwith a line break");
            },
            GetParam());
    }
};

TEST_P(FatalSignalTest, ACrashLeavesAMinimalReportAndTheSignalStillKills) {
    const int signal = GetParam();
    ASSERT_EQ(crashChild(true), signal);
    const auto reports = pending(".crash");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("signal=" + std::to_string(signal) + "\n"), std::string::npos);
    EXPECT_NE(report.find("release=orbelin@0.17.0\n"), std::string::npos);
    EXPECT_NE(report.find("tag=app=Orbelin with a line break\n"), std::string::npos);
    EXPECT_NE(report.find("attachment=" + logFile().string() + "\n"), std::string::npos);
    EXPECT_NE(report.find("\nthread="), std::string::npos);
    const auto backtrace = report.find("backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos);
    EXPECT_GT(report.size(), backtrace + 12);  // at least one frame

    const auto converted = platform::crashreport::crashReportToEnvelope(report);
    ASSERT_TRUE(converted.has_value());
    const auto envelope = parseEnvelope(converted->envelope);
    EXPECT_EQ(envelope.header["event_id"], reports[0].stem().string());
    const json event = json::parse(envelope.items.at(0).payload);
    EXPECT_EQ(event["exception"]["values"][0]["type"], platform::crashreport::signalName(signal));
    EXPECT_EQ(event["user"]["id"], "{8e2f4c1a-0000-4000-8000-00000000abcd}");
    EXPECT_EQ(event["level"], "fatal");
    ASSERT_EQ(envelope.items.size(), 2u);
    EXPECT_EQ(envelope.items[1].payload, readFile(logFile()));
}

TEST_P(FatalSignalTest, WithoutConsentACrashLeavesNothing) {
    ASSERT_EQ(crashChild(false), GetParam());
    EXPECT_TRUE(pending(".crash").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest, ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL));

}  // namespace
