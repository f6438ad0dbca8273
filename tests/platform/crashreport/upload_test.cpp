/*
 * Tests for the program that uploads crash reports. Each test first records reports into a
 * database through the fixture, either a handled error as an `.envelope` file or a child's crash
 * as a `.crash` file. It then runs the handler program against a local `RecordingServer`, which
 * keeps every request and answers with whatever status `answer` last set. The DSN is built from
 * the server's port, so the server must exist before `initialize` runs. Each test then checks the
 * requests the server received, the handler's exit code and error text, and which files are still
 * waiting in `pending`.
 */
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
    // This returns the handler's exit code. Only when `trusted` is true is the server's
    // certificate passed as an extra CA file; without it, the handler has only the system's store.
    int upload(bool trusted = true) {
        std::vector<std::string> arguments = {"--database", database().string()};
        if (trusted) arguments.insert(arguments.end(), {"--ca-file", server.certificateFile()});
        return runHandler(arguments);
    }
    // A handled error and a crash of a child process, both pending.
    void recordTwoReports() {
        initialize(dsn(), true);
        captureError("DatabaseError", "Failed to open data.db");
        // The empty function runs in a child that dies by SIGSEGV, and that crash leaves the
        // `.crash` file checked below.
        ASSERT_EQ(crashreport_test::crashChild([] {}, SIGSEGV), SIGSEGV);
        // The tests below count on exactly these two files: one `.envelope` for the handled error
        // and one `.crash` for the crash.
        ASSERT_EQ(pending(".envelope").size(), 1u);
        ASSERT_EQ(pending(".crash").size(), 1u);
    }

    // `dsn()` and `upload()` both read this member, and it is built before any test body runs.
    RecordingServer server;
};

TEST_F(UploadTest, PendingReportsAreSentToTheEnvelopeEndpointAndRemoved) {
    recordTwoReports();
    EXPECT_EQ(upload(), 0);

    // The handler makes one request per pending file, in no fixed order, so the kinds are sorted
    // before they are compared.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.uri, "/api/42/envelope/");
        EXPECT_EQ(request.contentType, "application/x-sentry-envelope");
        EXPECT_NE(request.auth.find("sentry_key=0123abcd"), std::string::npos);
        const auto envelope = parseEnvelope(request.body);
        // The envelope's own header repeats the full DSN, port included.
        EXPECT_EQ(envelope.header["dsn"], dsn());
        const json event = json::parse(envelope.items.at(0).payload);
        EXPECT_EQ(event["release"], "orbelin@0.17.0");
        EXPECT_EQ(event["tags"]["app"], "Orbelin");
        kinds.push_back(event["exception"]["values"][0]["type"]);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"DatabaseError", "SIGSEGV"}));
    // The handler deletes a file only after its report has been sent.
    EXPECT_TRUE(pending(".envelope").empty());
    EXPECT_TRUE(pending(".crash").empty());
}

TEST_F(UploadTest, ReportsStayWhenTheServiceAnswersAnError) {
    recordTwoReports();
    // With every answer a 500, the handler still tries both reports (two requests), exits nonzero
    // and keeps both files for the next run.
    server.answer(500);
    EXPECT_NE(upload(), 0);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(pending(".envelope").size(), 1u);
    EXPECT_EQ(pending(".crash").size(), 1u);

    // The next run, once the server accepts, sends both reports and then removes both files.
    server.answer(200);
    EXPECT_EQ(upload(), 0);
    EXPECT_TRUE(pending(".envelope").empty());
    EXPECT_TRUE(pending(".crash").empty());
}

TEST_F(UploadTest, AnUntrustedCertificateSendsNothing) {
    recordTwoReports();
    // The TLS check fails before any request reaches the server, so the server receives nothing
    // and the report stays pending.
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
    // The three cases are a path that does not exist, an empty file and a file of plain text. None
    // of them adds a certificate.
    const std::filesystem::path files[] = {folder / "ca" / "missing.pem", folder / "ca" / "empty.pem",
                                           folder / "ca" / "text.pem"};
    recordTwoReports();
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto errors = folder / "handler-errors.txt";
        EXPECT_NE(runHandler({"--database", database().string(), "--ca-file", file.string()}, errors), 0);
        const std::string text = testing_support::readFile(errors);
        // The message names the CA file by its full path, and a second message reports the failed
        // upload itself.
        EXPECT_NE(text.find("extra CA file " + file.string()), std::string::npos) << text;
        EXPECT_NE(text.find("upload failed"), std::string::npos) << text;
        // Because the system's store does not accept the test server, none of the three runs sends
        // anything.
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(pending(".envelope").size(), 1u);
    }
}

// A pending envelope named by its header, with `size` bytes in all (the rest holes on disk).
std::filesystem::path pendingEnvelope(const std::filesystem::path& database, const std::string& name,
                                      const std::string& header, std::uint64_t size) {
    // The file holds the header line, an item header of length 2 and the payload "{}". The rest,
    // up to `size`, is holes. The `max` keeps the file at least as long as `head`, so a `size` of
    // 0 gives `head` alone.
    const std::string head = header + "\n{\"type\": \"event\", \"length\": 2}\n{}\n";
    return testing_support::makeSparseFile(database / "pending" / (name + ".envelope"),
                                           std::max<std::uint64_t>(size, head.size()), head);
}

// A file set aside keeps its old name followed by ".corrupt-" and a time stamp.
std::vector<std::string> setAsideReports(const std::filesystem::path& database) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(database / "pending"))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// A report is read up to 16 MiB: one at the bound is sent, one a byte beyond is set aside unsent, and
// neither comes back at the next start.
TEST_F(UploadTest, AReportIsReadWithinItsSizeBound) {
    constexpr std::uint64_t kMaxBytes = 16 * 1024 * 1024;
    initialize(dsn(), true);
    const std::string header = json{{"event_id", "x"}, {"dsn", dsn()}}.dump();
    pendingEnvelope(database(), "a-at-the-bound", header, kMaxBytes);
    pendingEnvelope(database(), "b-past-the-bound", header, kMaxBytes + 1);
    const auto errors = database().parent_path() / "handler-errors.txt";
    EXPECT_EQ(runHandler({"--database", database().string(), "--ca-file", server.certificateFile()}, errors),
              0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The accepted report is sent whole, its holes going out as zero bytes.
    EXPECT_EQ(requests[0].body.size(), kMaxBytes);
    EXPECT_TRUE(pending(".envelope").empty());
    const auto aside = setAsideReports(database());
    ASSERT_EQ(aside.size(), 1u);
    // Comparing `rfind` at position 0 with 0 checks that the name starts with this prefix.
    EXPECT_EQ(aside[0].rfind("b-past-the-bound.envelope.corrupt-", 0), 0u) << aside[0];
    EXPECT_NE(testing_support::readFile(errors).find(
                  "\"b-past-the-bound.envelope\" has 16777217 bytes, more than 16777216, moved to"),
              std::string::npos)
        << testing_support::readFile(errors);
    // A second run finds nothing left to send, so the request count stays at 1.
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A report the service refuses for its size would be refused at every start: it is dropped, told.
TEST_F(UploadTest, AReportRefusedForItsSizeIsDroppedAndTold) {
    recordTwoReports();
    // Unlike a 500, a 413 makes the handler drop both reports: it exits 0 and deletes both files.
    server.answer(413);
    const auto errors = database().parent_path() / "handler-errors.txt";
    EXPECT_EQ(runHandler({"--database", database().string(), "--ca-file", server.certificateFile()}, errors),
              0);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(pending(".envelope").empty());
    EXPECT_TRUE(pending(".crash").empty());
    const std::string told = testing_support::readFile(errors);
    EXPECT_NE(told.find("for its size; dropped"), std::string::npos) << told;
    // Once the server accepts again, there is nothing left to send, so the count stays at 2.
    server.answer(200);
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A header deeper than the readers' bound is no address; the handler says so and lives.
TEST_F(UploadTest, AHeaderNestedTooDeepIsNoAddress) {
    initialize(dsn(), true);
    // The header nests 300000 arrays, far deeper than the JSON reader's bound. A size of 0 leaves
    // the file as the header alone.
    const std::size_t arrays = 300000;
    pendingEnvelope(database(), "deep",
                    R"({"dsn": )" + json(dsn()).dump() + R"(, "deep": )" + std::string(arrays, '[') +
                        std::string(arrays, ']') + "}",
                    0);
    const auto errors = database().parent_path() / "handler-errors.txt";
    // The handler exits with exactly 1, so it has reported the error rather than crashed, and it
    // keeps the file.
    EXPECT_EQ(runHandler({"--database", database().string(), "--ca-file", server.certificateFile()}, errors),
              1);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pending(".envelope").size(), 1u);
    EXPECT_NE(testing_support::readFile(errors).find("no valid address for \"deep.envelope\""),
              std::string::npos);
}

TEST_F(UploadTest, NothingIsSentAfterConsentIsRevoked) {
    recordTwoReports();
    // Consent is revoked after the reports were recorded. The handler then sends nothing, exits
    // nonzero and leaves both files pending.
    sentry_user_consent_revoke();
    EXPECT_NE(upload(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pending(".envelope").size(), 1u);
    EXPECT_EQ(pending(".crash").size(), 1u);
}

TEST_F(UploadTest, StartingCrashReportingRunsTheHandlerProgram) {
    // Given the handler program and the certificate, `initialize` starts the handler itself. The
    // test waits up to 30 seconds for its first request.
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
    // Closing and starting again stands in for a new run, which must send both reports the
    // previous one left behind.
    sentry_close();
    initialize(dsn(), true, crashreport_test::handlerProgram().string(), server.certificateFile());
    ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(30)));
}

}  // namespace
