#include "http/CURLClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

using nlohmann::json;
using platform::log::Severity;
using testing_support::BackendProcess;

namespace {

constexpr const char* kFailure = "unable to perform http request, ";

// Counts failed attempts, each of which logs one warning from http::Connection::performRequest
// starting with kFailure; a reply with an error status logs none.
std::size_t failures(const testing_support::LogCapture& log) {
    std::size_t count = 0;
    for (const auto& entry : log.entries())
        if (entry.severity == Severity::warning && entry.message.rfind(kFailure, 0) == 0 &&
            entry.function == "http::Connection::performRequest")
            ++count;
    return count;
}

class CURLClientTest : public ::testing::Test {
  protected:
    BackendProcess backend;
    testing_support::LogCapture log;
};

TEST_F(CURLClientTest, ReplyWithErrorStatusIsOneAttemptWithBodyAndHeaderLines) {
    // A 404 with two Set-Cookie headers and one empty header: the headers are a multimap that
    // keeps both cookies and the empty value.
    backend.script(
        {{"route", "/missing"},
         {"status", 404},
         {"body", "no such thing"},
         {"headers", json::array({{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Empty", ""}})}});
    const http::Response response = backend.client()->get("/missing", {});

    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
    EXPECT_EQ(response.headers.count("Set-Cookie"), 2u);
    ASSERT_EQ(response.headers.count("X-Empty"), 1u);
    EXPECT_EQ(response.headers.find("X-Empty")->second, "");
    // The status line itself is stored as a header key, with the value "present".
    ASSERT_EQ(response.headers.count("HTTP/1.1 404 Not Found"), 1u);
    EXPECT_EQ(response.headers.find("HTTP/1.1 404 Not Found")->second, "present");
    EXPECT_EQ(backend.requests("/missing").size(), 1u);
    EXPECT_EQ(failures(log), 0u);
}

TEST_F(CURLClientTest, GetIsTriedThreeTimesWhenTheConnectionDrops) {
    // The backend closes the connection without replying; the GET is attempted three times, and
    // the last failure is what comes back, with no headers.
    backend.script({{"route", "/flaky"}, {"drop", true}});
    const http::Response response = backend.client()->get("/flaky", {});

    EXPECT_EQ(response.status, 52);
    EXPECT_EQ(response.body, "Server returned nothing (no headers, no data)");
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(backend.requests("/flaky").size(), 3u);
    EXPECT_EQ(failures(log), 3u);
}

TEST_F(CURLClientTest, ResponseHoldsOnlyTheAttemptThatSucceeded) {
    // The first attempt waits 5000 ms and is cut by the 1500 ms time-out; the second step answers
    // the retry with 201, so only that attempt's status, body and headers reach the response.
    backend.script(json::array(
        {{{"route", "/slow"}, {"status", 200}, {"body", "late"}, {"delayMs", 5000}, {"times", 1}},
         {{"route", "/slow"}, {"status", 201}, {"body", "second"}, {"headers", {{"X-Try", "2"}}}}}));
    auto client = backend.client();
    // Long enough for a slow sanitizer build, far below the scripted delay.
    client->setTimeout(std::chrono::milliseconds(1500));
    const http::Response response = client->get("/slow", {});

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "second");
    EXPECT_EQ(response.headers.count("X-Try"), 1u);
    EXPECT_EQ(failures(log), 1u);
    EXPECT_TRUE(log.contains(Severity::warning, "Timeout was reached"));
}

TEST_F(CURLClientTest, PostIsNotRepeatedOnceConnected) {
    // A dropped POST ends after its one recorded request and one logged failure.
    backend.script({{"route", "/entries"}, {"drop", true}});
    const http::Response response = backend.client()->post("/entries", "{\"points\":100}", {});

    EXPECT_EQ(response.status, 52);
    EXPECT_EQ(backend.requests("/entries").size(), 1u);
    EXPECT_EQ(failures(log), 1u);
}

TEST_F(CURLClientTest, PostIsRepeatedWhenNoConnectionWasMade) {
    // With no server on the port no connection is ever made, so the POST is attempted three times,
    // like a GET.
    http::CURLClient client("https://127.0.0.1:" + std::to_string(testing_support::unusedPort()),
                            std::wstring());
    const http::Response response = client.post("/entries", "{}", {});

    EXPECT_EQ(response.status, 7);
    EXPECT_EQ(response.body, "Couldn't connect to server");
    EXPECT_EQ(failures(log), 3u);
}

TEST_F(CURLClientTest, CancelEndsRetriesButNotSuccess) {
    backend.script({{"route", "/flaky"}, {"drop", true}});
    auto client = backend.client();
    // Cancelling before any request: the dropped GET gets a single attempt, yet the next GET still
    // succeeds, so cancel stops only retries.
    client->cancel();

    EXPECT_EQ(client->get("/flaky", {}).status, 52);
    EXPECT_EQ(backend.requests("/flaky").size(), 1u);
    EXPECT_EQ(client->get("/static/a.html", {}).status, 200);
}

TEST_F(CURLClientTest, PassedDeadlineMakesNoAttempt) {
    auto client = backend.client();
    // A deadline one second gone: the POST ends with status 28 and nothing reaches the backend.
    client->setDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    const http::Response response = client->post("/telemetry", "{}", {});

    EXPECT_EQ(response.status, 28);
    EXPECT_TRUE(backend.requests("/telemetry").empty());
}

// An attempt gets only what is left before the deadline, not its whole time-out.
TEST_F(CURLClientTest, AnAttemptEndsAtTheDeadline) {
    // The server delays 20 s and the time-out is 20 s, so only the 300 ms deadline can end the
    // attempt; the call must return within 500 ms after it.
    backend.script({{"route", "/slow"}, {"status", 200}, {"body", "late"}, {"delayMs", 20000}});
    auto client = backend.client();
    client->setTimeout(std::chrono::seconds(20));
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(300);
    client->setDeadline(deadline);
    const http::Response response = client->get("/slow", {});
    const auto overrun = std::chrono::steady_clock::now() - deadline;

    EXPECT_EQ(response.status, 28);
    EXPECT_LT(overrun, std::chrono::milliseconds(500));
    // No attempt after the deadline (on a loaded machine even the first may not have got through).
    EXPECT_LE(backend.requests("/slow").size(), 1u);
}

TEST_F(CURLClientTest, ServerOutsideTheTrustedStoreIsRefused) {
    auto client = backend.client();
    // An empty extra CA file leaves the backend's certificate untrusted, so the call fails with 60
    // before any request is recorded.
    client->setExtraCaFile("");
    const http::Response response = client->get("/static/a.html", {});

    EXPECT_EQ(response.status, 60);
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(CURLClientTest, UnreadableCaFileTrustsNothingExtra) {
    auto client = backend.client();
    // A CA file that does not exist adds no trust and gives the same 60.
    client->setExtraCaFile((backend.stateDir() / "absent.pem").string());
    EXPECT_EQ(client->get("/static/a.html", {}).status, 60);
}

TEST_F(CURLClientTest, HeadersGoOutAsGivenAndPostAddsNoneOfItsOwn) {
    auto client = backend.client();
    // The backend records header names in lower case, as the lookups show; headers given to the
    // first post do not carry over, and a post with none gets no Content-Type, key or Expect
    // header added.
    client->post("/collect", "v=1", {{"Content-Type", "text/plain"}, {"x-api-key", "k"}});
    client->post("/collect", "v=2", {});

    const json requests = backend.requests("/collect");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["content-type"], "text/plain");
    EXPECT_EQ(requests[0]["headers"]["x-api-key"], "k");
    EXPECT_FALSE(requests[1]["headers"].contains("content-type"));
    EXPECT_FALSE(requests[1]["headers"].contains("x-api-key"));
    EXPECT_FALSE(requests[1]["headers"].contains("expect"));
    EXPECT_EQ(requests[1]["body"], "v=2");
}

TEST_F(CURLClientTest, BodyBytesAndQueryGoOutUnchanged) {
    // The explicit length 7 keeps the embedded NUL; the body's bytes and the query's percent
    // escapes must arrive unchanged.
    const std::string body("a\0b \xC3\xA9\n", 7);
    backend.client()->post("/collect?x=%20y&z=%26", body, {});

    const json requests = backend.requests("/collect");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"].get<std::string>(), body);
    EXPECT_EQ(requests[0]["query"], "x=%20y&z=%26");
}

TEST_F(CURLClientTest, EmptyBaseUrlTakesTheFullUrl) {
    // With an empty base the path given to get is used as the whole URL.
    auto client = backend.client("");
    EXPECT_EQ(client->getBaseUrl(), "");
    EXPECT_EQ(client->get(backend.baseUrl() + "/static/a.html", {}).status, 200);
}

TEST_F(CURLClientTest, DownloadWritesTheBodyAndSkipsAnUnopenableTarget) {
    testing_support::TempDir dir;
    auto client = backend.client();
    client->download("/static/pixel.png", (dir / "pixel.png").wstring());
    const std::string bytes = testing_support::readFile(dir / "pixel.png");
    EXPECT_EQ(bytes.substr(1, 3), "PNG");

    backend.clearRequests();
    // The second target's directory does not exist, so the file cannot be opened and no request is
    // made at all.
    client->download("/static/pixel.png", (dir / "missing" / "pixel.png").wstring());
    EXPECT_TRUE(backend.requests().empty());
}

}  // namespace

namespace {

// Counts warnings mentioning "not https", one for each refused get, post or download.
std::size_t refusals(const testing_support::LogCapture& log) {
    std::size_t count = 0;
    for (const auto& entry : log.entries())
        if (entry.severity == Severity::warning && entry.message.find("not https") != std::string::npos)
            ++count;
    return count;
}

TEST_F(CURLClientTest, NothingIsSentToAnAddressThatIsNotHttps) {
    testing_support::PlainListener plain;
    testing_support::TempDir dir;
    const http::Headers key{{"x-api-key", "secret"}};
    // A plain listener, an upper-case HTTP scheme, ftp and a URL with no scheme are all refused
    // before any connection: status 1 and no attempt logged.
    for (const std::string& base :
         std::vector<std::string>{plain.url(), "HTTP://127.0.0.1:1", "ftp://127.0.0.1:1", "127.0.0.1:1"}) {
        SCOPED_TRACE(base);
        log.clear();
        http::CURLClient client(base, std::wstring());
        const http::Response got = client.get("/apps/config", key);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.body, "Unsupported protocol");
        EXPECT_EQ(client.post("/telemetry/ping", "{}", key).status, 1);
        client.download("/pkg", (dir / "pkg").wstring());
        EXPECT_EQ(refusals(log), 3u);
        EXPECT_EQ(failures(log), 0u);  // refused, not attempted
    }
    // The plain listener never saw a connection, and the download created no file.
    EXPECT_FALSE(plain.reached());
    EXPECT_FALSE(std::filesystem::exists(dir / "pkg"));
}

// The certificate names localhost alone: the same server, reached by an address it does not name,
// is refused.
TEST(CURLClientTls, ACertificateForAnotherNameIsRefused) {
    BackendProcess backend({"--server-name", "localhost"});
    const std::string port = std::to_string(backend.port());
    EXPECT_EQ(backend.client("https://localhost:" + port)->get("/static/a.html", {}).status, 200);
    const http::Response other = backend.client("https://127.0.0.1:" + port)->get("/static/a.html", {});
    EXPECT_EQ(other.status, 60);
    EXPECT_EQ(other.body, "SSL peer certificate or SSH remote key was not OK");
}

// A redirect comes back as the reply; following it would hand the key to the host it names.
TEST(CURLClientTls, ARedirectIsReturnedAndNotFollowed) {
    BackendProcess backend;
    BackendProcess elsewhere;
    testing_support::TempDir dir;
    const auto bothCas = dir.write("cas.pem", testing_support::readFile(backend.caFile()) +
                                                  testing_support::readFile(elsewhere.caFile()));
    const std::string query = "/apps/config?productId=orbelin&distId=default";
    const std::string target = elsewhere.baseUrl() + query;
    // Where the redirects point is trusted: a client that followed them would get there.
    auto there = elsewhere.client();
    there->setExtraCaFile(bothCas.string());
    ASSERT_EQ(there->get(query, {}).status, 200);
    // Each redirect status comes back as the reply with its Location intact; the first backend
    // sees one request and elsewhere none, so the key goes only to the first.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        backend.clearRequests();
        elsewhere.clearRequests();
        backend.script({{"route", "/apps/config"},
                        {"status", status},
                        {"headers", {{"Location", target}}},
                        {"times", 1}});
        auto client = backend.client();
        client->setExtraCaFile(bothCas.string());
        const http::Response reply = client->get(query, {{"x-api-key", "secret"}});
        EXPECT_EQ(reply.status, status);
        ASSERT_EQ(reply.headers.count("Location"), 1u);
        EXPECT_EQ(reply.headers.find("Location")->second, target);
        EXPECT_EQ(backend.requests("/apps/config").size(), 1u);
        EXPECT_TRUE(elsewhere.requests().empty());
    }
}

TEST_F(CURLClientTest, AReplyAboveFourMebibytesFailsWithoutARetry) {
    const std::string kib(1024, 'x');
    struct Case {
        int kibibytes;
        bool chunked;
        int status;
    };
    // Exactly 4096 KiB, 4 MiB, is accepted whether chunked or not; one KiB more fails with 63 on
    // the single attempt, and a 16 MiB chunked body fails the same way.
    for (const Case c : {Case{4096, false, 200}, Case{4096, true, 200}, Case{4097, false, 63},
                         Case{4097, true, 63}, Case{16 * 1024, true, 63}}) {
        SCOPED_TRACE(testing::Message() << c.kibibytes << " KiB" << (c.chunked ? " chunked" : ""));
        // Script, requests and log are cleared so each case counts only its own.
        backend.clearScript();
        backend.clearRequests();
        log.clear();
        backend.script({{"route", "/big"},
                        {"status", 200},
                        {"body", kib},
                        {"repeat", c.kibibytes},
                        {"chunked", c.chunked}});
        const http::Response reply = backend.client()->get("/big", {});
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body.size(), 4u * 1024 * 1024);
            EXPECT_EQ(failures(log), 0u);
        } else {
            EXPECT_EQ(reply.body, "Maximum file size exceeded");
            EXPECT_EQ(failures(log), 1u);
            EXPECT_TRUE(log.contains(Severity::warning,
                                     "unable to perform http request, Maximum file size exceeded"));
        }
        EXPECT_EQ(backend.requests("/big").size(), 1u);
    }
}

// A download is renamed into place only when it is complete, a success, and within its bound.
TEST_F(CURLClientTest, AFailedDownloadLeavesTheTargetAsItWas) {
    testing_support::TempDir dir;
    const auto target = dir.write("package", "old package");
    auto client = backend.client();
    // The bound is inclusive: 1000 bytes succeed at the end, while 1001 fail, chunked or not.
    client->setMaxDownloadBytes(1000);
    const std::string body(1000, 'p');
    struct Case {
        const char* what;
        nlohmann::json step;
    };
    const Case cases[] = {
        {"missing", {{"route", "/pkg"}, {"status", 404}, {"body", "no such package"}}},
        {"dropped", {{"route", "/pkg"}, {"drop", true}}},
        {"over the bound", {{"route", "/pkg"}, {"status", 200}, {"body", body + "p"}}},
        {"over the bound, chunked",
         {{"route", "/pkg"}, {"status", 200}, {"body", body + "p"}, {"chunked", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend.clearScript();
        backend.script(c.step);
        client->download("/pkg", target.wstring());
        // The old content survives a 404, a drop and both bodies over the bound.
        EXPECT_EQ(testing_support::readFile(target), "old package");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
                  1);  // nothing left beside it
    }
    backend.clearScript();
    // A successful download of exactly 1000 bytes replaces the target in place.
    backend.script({{"route", "/pkg"}, {"status", 200}, {"body", body}});
    client->download("/pkg", target.wstring());
    EXPECT_EQ(testing_support::readFile(target), body);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
