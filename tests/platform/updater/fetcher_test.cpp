/*
 * Exercises CurlFetcher against a local HTTPS server that is started once for the suite and serves
 * a small feed and a 4096-byte body. The tests cover which CA files it trusts and which URLs,
 * redirects, sizes and statuses it refuses. They also check that download writes a new file only
 * when the whole body arrives within its bound. Each call takes a size limit and the fixture's
 * cancel flag, and setting that flag makes later calls fail.
 */
#include "platform/updater/Fetcher.h"

#include "tests/platform/updater/TestServer.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using platform::updater::CurlFetcher;

class Fetcher : public testing_support::SandboxTest {
protected:
    // One server serves the whole suite, and the paths it serves are set here once for every test.
    static void SetUpTestSuite() {
        server = new testing_support::HttpsServer;
        server->serve("/appcast.xml", "<rss/>");
        server->serve("/big", std::string(4096, 'x'));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static inline testing_support::HttpsServer* server = nullptr;
    std::atomic<bool> cancel{false};
};

TEST_F(Fetcher, TrustsTheExtraCaBesideTheSystemStore) {
    const auto reply = CurlFetcher(server->caFile()).fetchText(server->url("/appcast.xml"), 1024, cancel);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "<rss/>");

    // An empty CA path leaves only the system store, which does not know the test server's CA, so
    // the same request fails and returns no body.
    const auto untrusted = CurlFetcher("").fetchText(server->url("/appcast.xml"), 1024, cancel);
    EXPECT_FALSE(untrusted.ok);
    EXPECT_TRUE(untrusted.body.empty());
}

// A missing extra CA file is the same to the update check as to every other transfer: told, and
// the server is judged by the system store alone (which does not know the test's CA).
TEST_F(Fetcher, AMissingExtraCaFileLeavesTheSystemStore) {
    testing_support::LogCapture log;
    const auto reply =
        CurlFetcher((sandbox / "absent.pem").string()).fetchText(server->url("/appcast.xml"), 1024, cancel);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find("SSL certificate problem"), std::string::npos) << reply.error;
    EXPECT_TRUE(log.contains(platform::log::Severity::warning, "Failed to read the extra CA file "));
}

TEST_F(Fetcher, RefusesPlainHttpRedirectsLargeRepliesAndErrors) {
    CurlFetcher fetcher(server->caFile());
    struct Case {
        std::string url;
        long status;
    };
    // Status 0 marks requests refused before any HTTP reply: an unreachable plain http port and a
    // non-HTTPS scheme. The redirect reports its 302 because its plain http target is not
    // followed, and /big answers 200 but its 4096 bytes exceed the 1024 limit.
    const Case cases[] = {
        {"http://127.0.0.1:1/appcast.xml", 0},
        {"ftp://127.0.0.1/appcast.xml", 0},
        {server->url("/to-http"), 302},
        {server->url("/big"), 200},
        {server->url("/missing"), 404},
    };
    for (const auto& c : cases) {
        const auto reply = fetcher.fetchText(c.url, 1024, cancel);
        EXPECT_FALSE(reply.ok) << c.url;
        EXPECT_FALSE(reply.error.empty()) << c.url;
        EXPECT_EQ(reply.status, c.status) << c.url;
    }
    // Once cancel is set, even the URL that succeeded above fails; each test gets a new fixture,
    // so the flag does not carry over.
    cancel = true;
    EXPECT_FALSE(fetcher.fetchText(server->url("/appcast.xml"), 1024, cancel).ok);
}

TEST_F(Fetcher, DownloadsIntoANewFileOnly) {
    CurlFetcher fetcher(server->caFile());
    const auto target = sandbox / "package";
    const auto reply = fetcher.download(server->url("/big"), target, 1 << 20, cancel);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(testing_support::readFile(target), std::string(4096, 'x'));
    // The second download targets the file the first one wrote and is refused; the last one fails
    // because 4096 bytes exceed its 100-byte limit.
    EXPECT_FALSE(fetcher.download(server->url("/big"), target, 1 << 20, cancel).ok);  // never over an existing file
    EXPECT_FALSE(fetcher.download(server->url("/big"), sandbox / "small", 100, cancel).ok);
}

// A package file is a whole one or none: a download that fails leaves nothing in its folder.
TEST_F(Fetcher, AFailedDownloadLeavesNoFile) {
    CurlFetcher fetcher(server->caFile());
    const auto folder = sandbox / "package-folder";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"over the bound", "/big", 4095},
        {"missing", "/missing", 1 << 20},
        {"plain http redirect", "/to-http", 1 << 20},
    };
    for (const auto& c : cases) {
        const auto reply = fetcher.download(server->url(c.path), folder / "package", c.limit, cancel);
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.what;
    }
    // The bound is inclusive: at 4095 the 4096-byte body is refused with an error naming the
    // limit, and at exactly 4096 it is written whole.
    const auto bounded = fetcher.download(server->url("/big"), folder / "package", 4095, cancel);
    EXPECT_EQ(bounded.error, "the package is larger than 4095 bytes");
    EXPECT_TRUE(fetcher.download(server->url("/big"), folder / "package", 4096, cancel).ok);
    EXPECT_EQ(testing_support::readFile(folder / "package"), std::string(4096, 'x'));
}

}  // namespace
