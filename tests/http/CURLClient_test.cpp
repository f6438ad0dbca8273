#include "http/CURLClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using nlohmann::json;
using platform::log::Severity;
using testing_support::BackendProcess;

namespace {

constexpr const char* kFailure = "unable to perform http request, ";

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
    ASSERT_EQ(response.headers.count("HTTP/1.1 404 Not Found"), 1u);
    EXPECT_EQ(response.headers.find("HTTP/1.1 404 Not Found")->second, "present");
    EXPECT_EQ(backend.requests("/missing").size(), 1u);
    EXPECT_EQ(failures(log), 0u);
}

TEST_F(CURLClientTest, GetIsTriedThreeTimesWhenTheConnectionDrops) {
    backend.script({{"route", "/flaky"}, {"drop", true}});
    const http::Response response = backend.client()->get("/flaky", {});

    EXPECT_EQ(response.status, 52);
    EXPECT_EQ(response.body, "Server returned nothing (no headers, no data)");
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(backend.requests("/flaky").size(), 3u);
    EXPECT_EQ(failures(log), 3u);
}

TEST_F(CURLClientTest, ResponseHoldsOnlyTheAttemptThatSucceeded) {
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
    backend.script({{"route", "/entries"}, {"drop", true}});
    const http::Response response = backend.client()->post("/entries", "{\"points\":100}", {});

    EXPECT_EQ(response.status, 52);
    EXPECT_EQ(backend.requests("/entries").size(), 1u);
    EXPECT_EQ(failures(log), 1u);
}

TEST_F(CURLClientTest, PostIsRepeatedWhenNoConnectionWasMade) {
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
    client->cancel();

    EXPECT_EQ(client->get("/flaky", {}).status, 52);
    EXPECT_EQ(backend.requests("/flaky").size(), 1u);
    EXPECT_EQ(client->get("/static/a.html", {}).status, 200);
}

TEST_F(CURLClientTest, PassedDeadlineMakesNoAttempt) {
    auto client = backend.client();
    client->setDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    const http::Response response = client->post("/telemetry", "{}", {});

    EXPECT_EQ(response.status, 28);
    EXPECT_TRUE(backend.requests("/telemetry").empty());
}

TEST_F(CURLClientTest, ServerOutsideTheTrustedStoreIsRefused) {
    auto client = backend.client();
    client->setExtraCaFile("");
    const http::Response response = client->get("/static/a.html", {});

    EXPECT_EQ(response.status, 60);
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(CURLClientTest, UnreadableCaFileTrustsNothingExtra) {
    auto client = backend.client();
    client->setExtraCaFile((backend.stateDir() / "absent.pem").string());
    EXPECT_EQ(client->get("/static/a.html", {}).status, 60);
}

TEST_F(CURLClientTest, HeadersGoOutAsGivenAndPostAddsNoneOfItsOwn) {
    auto client = backend.client();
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
    const std::string body("a\0b \xC3\xA9\n", 7);
    backend.client()->post("/collect?x=%20y&z=%26", body, {});

    const json requests = backend.requests("/collect");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"].get<std::string>(), body);
    EXPECT_EQ(requests[0]["query"], "x=%20y&z=%26");
}

TEST_F(CURLClientTest, EmptyBaseUrlTakesTheFullUrl) {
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
    client->download("/static/pixel.png", (dir / "missing" / "pixel.png").wstring());
    EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
