#include "tests/platform/crashreport/CrashReportFixture.h"
#include "tests/platform/crashreport/RecordingServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

namespace {

using crashreport_test::parseEnvelope;
using crashreport_test::RecordingServer;
using crashreport_test::runHandler;
using nlohmann::json;

class UploadTest : public crashreport_test::CrashReportTest {
protected:
    std::string dsn() const { return "https://0123abcd@127.0.0.1:" + std::to_string(server.port()) + "/42"; }
    int upload(bool trusted = true) {
        std::vector<std::string> arguments = {"--database", database().string()};
        if (trusted) arguments.insert(arguments.end(), {"--ca-file", server.certificateFile()});
        return runHandler(arguments);
    }
    // A handled error and a crash of a child process, both pending.
    void recordTwoReports() {
        initialize(dsn(), true);
        captureError("DatabaseError", "Failed to open data.db");
        ASSERT_EQ(crashreport_test::crashChild([] {}, SIGSEGV), SIGSEGV);
        ASSERT_EQ(pending(".envelope").size(), 1u);
        ASSERT_EQ(pending(".crash").size(), 1u);
    }

    RecordingServer server;
};

TEST_F(UploadTest, PendingReportsAreSentToTheEnvelopeEndpointAndRemoved) {
    recordTwoReports();
    EXPECT_EQ(upload(), 0);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.uri, "/api/42/envelope/");
        EXPECT_EQ(request.contentType, "application/x-sentry-envelope");
        EXPECT_NE(request.auth.find("sentry_key=0123abcd"), std::string::npos);
        const auto envelope = parseEnvelope(request.body);
        EXPECT_EQ(envelope.header["dsn"], dsn());
        const json event = json::parse(envelope.items.at(0).payload);
        EXPECT_EQ(event["release"], "orbelin@0.17.0");
        EXPECT_EQ(event["tags"]["app"], "Orbelin");
        kinds.push_back(event["exception"]["values"][0]["type"]);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"DatabaseError", "SIGSEGV"}));
    EXPECT_TRUE(pending(".envelope").empty());
    EXPECT_TRUE(pending(".crash").empty());
}

TEST_F(UploadTest, ReportsStayWhenTheServiceAnswersAnError) {
    recordTwoReports();
    server.answer(500);
    EXPECT_NE(upload(), 0);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(pending(".envelope").size(), 1u);
    EXPECT_EQ(pending(".crash").size(), 1u);

    server.answer(200);
    EXPECT_EQ(upload(), 0);
    EXPECT_TRUE(pending(".envelope").empty());
    EXPECT_TRUE(pending(".crash").empty());
}

TEST_F(UploadTest, AnUntrustedCertificateSendsNothing) {
    recordTwoReports();
    EXPECT_NE(upload(false), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pending(".envelope").size(), 1u);
}

// An extra CA file that adds no trust is told, as the program's own transfers tell it, and the
// upload goes on with the system's store (which does not vouch for the test service).
TEST_F(UploadTest, AnExtraCaFileThatAddsNoTrustIsTold) {
    const auto folder = database().parent_path();
    std::filesystem::create_directories(folder / "ca");
    std::ofstream(folder / "ca" / "empty.pem").flush();
    std::ofstream(folder / "ca" / "text.pem") << "not a certificate\n";
    const std::filesystem::path files[] = {folder / "ca" / "missing.pem", folder / "ca" / "empty.pem",
                                           folder / "ca" / "text.pem"};
    recordTwoReports();
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto errors = folder / "handler-errors.txt";
        EXPECT_NE(runHandler({"--database", database().string(), "--ca-file", file.string()}, errors), 0);
        const std::string text = testing_support::readFile(errors);
        EXPECT_NE(text.find("extra CA file " + file.string()), std::string::npos) << text;
        EXPECT_NE(text.find("upload failed"), std::string::npos) << text;
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(pending(".envelope").size(), 1u);
    }
}

TEST_F(UploadTest, NothingIsSentAfterConsentIsRevoked) {
    recordTwoReports();
    sentry_user_consent_revoke();
    EXPECT_NE(upload(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pending(".envelope").size(), 1u);
    EXPECT_EQ(pending(".crash").size(), 1u);
}

TEST_F(UploadTest, StartingCrashReportingRunsTheHandlerProgram) {
    initialize(dsn(), true, crashreport_test::handlerProgram().string(), server.certificateFile());
    captureError("DatabaseError", "Failed to open data.db");
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
    const json event = json::parse(parseEnvelope(server.requests()[0].body).items.at(0).payload);
    EXPECT_EQ(event["exception"]["values"][0]["value"], "Failed to open data.db");
}

// The handler starts only with a report pending: those an earlier run left (a handled error and a
// crash) go out at the next start.
TEST_F(UploadTest, ReportsAnEarlierRunLeftAreSentAtTheNextStart) {
    recordTwoReports();
    sentry_close();
    initialize(dsn(), true, crashreport_test::handlerProgram().string(), server.certificateFile());
    ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(30)));
}

}  // namespace
