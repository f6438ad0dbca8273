#include "backend/Server.h"
#include "backend/Certificates.h"
#include "backend/RequestLog.h"
#include "backend/Script.h"
#include "backend/Service.h"
#include "backend/Store.h"

#include "http/CURLClient.h"
#include "tests/support/Ports.h"
#include "tests/support/Sandbox.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using nlohmann::json;

// The service's parts in this process, on an ephemeral port.
class ServerTest : public testing_support::SandboxTest {
  protected:
    static void SetUpTestSuite() { Poco::Net::initializeSSL(); }
    static void TearDownTestSuite() { Poco::Net::uninitializeSSL(); }

    void SetUp() override {
        certificates = backend::ensureCertificates(sandbox.path());
        store = std::make_unique<backend::Store>(sandbox / "backend.db");
        server = std::make_unique<backend::Server>(certificates.serverCert, certificates.serverKey, 0);
    }
    void start(backend::ServiceOptions options = {}) {
        service = std::make_unique<backend::Service>(*store, script, log, std::move(options), baseUrl());
        server->start(*service, script, log);
    }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(server->port()); }
    std::unique_ptr<http::CURLClient> client() const {
        auto made = std::make_unique<http::CURLClient>(baseUrl(), std::wstring());
        made->setExtraCaFile(certificates.caCert.string());
        return made;
    }

    backend::CertificateFiles certificates;
    std::unique_ptr<backend::Store> store;
    backend::Script script;
    backend::RequestLog log;
    std::unique_ptr<backend::Service> service;
    std::unique_ptr<backend::Server> server;  // stops before the service goes
};

// A client that polls the port (as the end-to-end launcher does) meets a service that knows its
// own address, never one still being set up.
TEST_F(ServerTest, ThePortAcceptsConnectionsOnlyOnceTheServiceIsReady) {
    ASSERT_NE(server->port(), 0);
    EXPECT_FALSE(testing_support::portAccepts(server->port()));
    start();
    EXPECT_TRUE(testing_support::portAccepts(server->port()));
    const auto reply = client()->get("/apps/config?productId=orbelin&distId=default", {});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body)["config"]["api"]["baseUrl"], baseUrl());
}

// What a start raised: empty when it went through.
std::string refusal(const std::function<void()>& start) {
    try {
        start();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Two servers never share a port: the second is refused, naming it, whether the first already
// listened when the second bound it or both bound it before either listened.
TEST_F(ServerTest, AServerOnAPortThatAnotherHoldsIsRefusedNamingThePort) {
    const std::uint16_t port = server->port();
    const std::string named = "127.0.0.1:" + std::to_string(port);
    // Bound beside the first before it listens: the kernel may let both bind.
    std::unique_ptr<backend::Server> early;
    std::string earlyRefusal = refusal([&] {
        early = std::make_unique<backend::Server>(certificates.serverCert, certificates.serverKey, port);
    });
    start();
    if (early) earlyRefusal = refusal([&] { early->start(*service, script, log); });
    EXPECT_THAT(earlyRefusal, testing::HasSubstr(named));
    EXPECT_THAT(refusal([&] {
                    backend::Server late(certificates.serverCert, certificates.serverKey, port);
                    late.start(*service, script, log);
                }),
                testing::HasSubstr(named));
    EXPECT_EQ(client()->get("/apps/config?productId=orbelin&distId=default", {}).status, 200);
}

// A restart on the port of a run that has just served, its side of the last connections still
// waiting out their TIME_WAIT, takes the port: the tests and the local run restart the backend so.
TEST_F(ServerTest, ARestartTakesAPortWhoseLastConnectionsWaitOutTheirEnd) {
    const std::uint16_t port = testing_support::portInTimeWait();
    ASSERT_NE(port, 0);
    server = std::make_unique<backend::Server>(certificates.serverCert, certificates.serverKey, port);
    start();
    EXPECT_EQ(client()->get("/apps/config?productId=orbelin&distId=default", {}).status, 200);
}

TEST_F(ServerTest, ABodyAboveTheLimitIsRefusedWithoutBeingKept) {
    start();
    auto http = client();
    const std::string limit(backend::Server::kMaxBodyBytes, 'x');
    EXPECT_EQ(http->post("/collect", limit, {}).status, 200);
    const auto refused = http->post("/collect", limit + "x", {});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(json::parse(refused.body)["message"], "Request body larger than 4194304 bytes");
    EXPECT_EQ(log.list("/collect").size(), 1u);  // the refused one never reached the service

    // A body of unknown length is cut off at the limit too.
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", certificates.caCert.string(),
                               Poco::Net::Context::VERIFY_STRICT);
    Poco::Net::HTTPSClientSession session("127.0.0.1", server->port(), context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/collect",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setChunkedTransferEncoding(true);
    std::ostream& body = session.sendRequest(request);
    const std::string block(64 * 1024, 'y');
    for (std::size_t sent = 0; sent <= backend::Server::kMaxBodyBytes; sent += block.size()) body << block;
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    EXPECT_EQ(response.getStatus(), 413);
    EXPECT_EQ(log.list("/collect").size(), 1u);
    EXPECT_EQ(http->get("/static/a.html", {}).status, 200);
}

// A refused request is answered from its head: its body is neither kept nor logged.
TEST_F(ServerTest, ARequestWithoutTheKeyIsRefusedBeforeItsBodyIsRead) {
    backend::ServiceOptions options;
    options.apiKey = "backend-key";
    start(options);
    auto http = client();
    const std::string large(backend::Server::kMaxBodyBytes, 'x');
    struct Case {
        const char* what;
        http::Headers headers;
        int status;
        std::size_t logged;
    };
    const Case cases[] = {
        {"no key", {}, 401, 0},
        {"wrong key", {{"x-api-key", "other"}}, 401, 0},
        // Past the key, the service reads the body (and finds no telemetry in it).
        {"the key", {{"x-api-key", "backend-key"}}, 400, large.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const auto reply = http->post("/telemetry", large, c.headers);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(json::parse(reply.body)["message"], "Invalid API key");
        }
        const json logged = log.list("/telemetry");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["body"].get<std::string>().size(), c.logged);
    }
    // Services that ask for no key still get their bodies.
    log.clear();
    EXPECT_EQ(http->post("/collect", "v=1", {}).status, 200);
    EXPECT_EQ(log.list("/collect").at(0)["body"], "v=1");
}

TEST(RequestLog, KeepsTheNewestWithinItsBounds) {
    struct Case {
        const char* what;
        std::size_t bodyBytes;
        std::size_t added;
        std::size_t kept;
    };
    const std::size_t perBody = backend::RequestLog::kMaxBodyBytes / 4;
    const Case cases[] = {
        {"empty bodies, below the count", 0, 10, 10},
        {"empty bodies, past the count", 0, backend::RequestLog::kMaxRequests + 5,
         backend::RequestLog::kMaxRequests},
        {"large bodies", perBody, 9, 4},
        {"one body above the byte bound", backend::RequestLog::kMaxBodyBytes + 1, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend::RequestLog log;
        for (std::size_t i = 0; i < c.added; ++i)
            log.add({{"path", "/p"}, {"n", i}, {"body", std::string(c.bodyBytes, 'b')}});
        const json kept = log.list();
        ASSERT_EQ(kept.size(), c.kept);
        EXPECT_EQ(kept.back()["n"], c.added - 1);
        EXPECT_EQ(kept.front()["n"], c.added - c.kept);
        EXPECT_EQ(log.list("/p").size(), c.kept);
        EXPECT_TRUE(log.list("/other").empty());
    }
}

// A step with a header and its value takes only the requests whose header has that value.
TEST(Script, AStepForAHeaderValueTakesOnlyThatValue) {
    backend::Script script;
    script.add(json{{"route", "/sweepstakes/add-entries"},
                    {"header", "Idempotency-Key"},
                    {"value", "busy"},
                    {"status", 409}});
    const std::string route = "/sweepstakes/add-entries";
    EXPECT_FALSE(script.take("POST", route, {{"idempotency-key", "other"}}));
    EXPECT_FALSE(script.take("POST", route, {}));
    for (int i = 0; i < 3; ++i) {
        const auto step = script.take("POST", route, {{"idempotency-key", "busy"}});
        ASSERT_TRUE(step);
        EXPECT_EQ(step->status, 409);
    }
}

// The control routes answer only with the token of this start, and not at all without one.
TEST_F(ServerTest, ControlRoutesNeedTheirToken) {
    backend::ServiceOptions options;
    options.apiKey = "backend-key";
    options.controlToken = "token-of-this-start";
    start(options);
    auto http = client();
    const std::string steps = R"({"route": "/offers", "status": 500})";
    struct Case {
        http::Headers headers;
        int status;
    };
    const Case cases[] = {
        {{}, 403},
        {{{"x-api-key", "backend-key"}}, 403},
        {{{"x-control-token", "token-of-this-star"}}, 403},
        {{{"x-control-token", "token-of-this-start-"}}, 403},
        {{{"x-control-token", "token-of-this-start"}}, 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http->post("/_control/script/clear", "{}", c.headers).status, c.status);
        EXPECT_EQ(http->get("/_control/requests", c.headers).status, c.status);
        EXPECT_EQ(http->post("/_control/script", steps, c.headers).status, c.status);
        // Only the token's holder changes what the routes answer.
        EXPECT_EQ(http->get("/offers?product_id=orbelin", {{"x-api-key", "backend-key"}}).status,
                  c.status == 200 ? 500 : 200);
    }
}

TEST_F(ServerTest, WithoutATokenThereAreNoControlRoutes) {
    start();
    auto http = client();
    for (const char* token : {"", "anything"}) {
        EXPECT_EQ(http->get("/_control/state", {{"x-control-token", token}}).status, 404);
        EXPECT_EQ(http->post("/_control/script", R"({"route": "/offers", "status": 500})",
                             {{"x-control-token", token}})
                      .status,
                  404);
    }
    EXPECT_EQ(http->get("/offers?product_id=orbelin", {}).status, 200);
}

// The entries of one promotion as the store holds them.
std::int64_t storedPoints(backend::Store& store) {
    std::int64_t total = 0;
    const nlohmann::json state = store.snapshot();
    for (const auto& entry : state["entries"]) total += entry.value("points", std::int64_t{0});
    return total;
}

constexpr const char* kEntriesPost = "/sweepstakes/add-entries?product_id=orbelin&promotion_id=demo-current";

// A keyed post is applied once however often it comes (across a restart of the store too); a
// repeat answers the first reply; another key, or none, is another post.
TEST_F(ServerTest, AKeyedPostIsAppliedOnce) {
    store->putPromotion("demo-current", "1000", 0, 4102444800);
    start();
    auto http = client();
    const std::string body = R"({"description":"Active time","email":"u_p@example.test","points":100})";
    const http::Headers first{{"Idempotency-Key", "k-1"}};
    const auto reply = http->post(kEntriesPost, body, first);
    ASSERT_EQ(reply.status, 200) << reply.body;
    for (int i = 0; i < 3; ++i) {
        const auto again = http->post(kEntriesPost, body, first);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, reply.body);
    }
    EXPECT_EQ(storedPoints(*store), 100);
    EXPECT_EQ(http->post(kEntriesPost, body, {{"Idempotency-Key", "k-2"}}).status, 200);
    EXPECT_EQ(http->post(kEntriesPost, body, {}).status, 200);
    EXPECT_EQ(storedPoints(*store), 300);
    EXPECT_EQ(store->keptKeys(), 2);

    server.reset();
    store = std::make_unique<backend::Store>(sandbox / "backend.db");
    EXPECT_EQ(store->keptKeys(), 2);
    const auto kept = store->applyOnce("POST", "/sweepstakes/add-entries", "k-1", [] {
        ADD_FAILURE() << "applied again";
        return backend::KeptReply{};
    });
    EXPECT_EQ(kept.body, reply.body);
}

// A scripted step applies the post, then drops the connection; the client's repeat with the same
// key is answered with the first reply and adds nothing.
TEST_F(ServerTest, AnAppliedPostWhoseConnectionDropsIsNotAppliedAgain) {
    store->putPromotion("demo-current", "1000", 0, 4102444800);
    start();
    script.add(json{{"route", "/sweepstakes/add-entries"}, {"apply", true}, {"drop", true}, {"times", 1}});
    auto http = client();
    const std::string body = R"({"description":"Active time","email":"u_p@example.test","points":100})";
    const auto dropped = http->post(kEntriesPost, body, {{"Idempotency-Key", "k-1"}});
    EXPECT_LT(dropped.status, 100);
    EXPECT_TRUE(dropped.sent);
    EXPECT_EQ(storedPoints(*store), 100);
    EXPECT_EQ(http->post(kEntriesPost, body, {{"Idempotency-Key", "k-1"}}).status, 200);
    EXPECT_EQ(storedPoints(*store), 100);
}

// A slow request goes on after its client gave up, as a real server's would, and a server error
// keeps no key: the post is taken when it comes again.
TEST_F(ServerTest, ASlowPostIsAppliedAfterItsClientHasGoneAndAServerErrorKeepsNothing) {
    store->putPromotion("demo-current", "1000", 0, 4102444800);
    start();
    const std::string body = R"({"description":"Active time","email":"u_p@example.test","points":100})";
    script.add(json{{"route", "/sweepstakes/add-entries"}, {"delayMs", 600}, {"times", 1}});
    auto impatient = client();
    impatient->setTimeout(std::chrono::milliseconds(150));
    EXPECT_LT(impatient->post(kEntriesPost, body, {{"Idempotency-Key", "slow"}}).status, 100);
    for (int i = 0; i < 200 && storedPoints(*store) < 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(storedPoints(*store), 100);

    const auto failed = store->applyOnce("POST", "/sweepstakes/add-entries", "broken", [] {
        return backend::KeptReply{503, "application/json", "{}"};
    });
    EXPECT_EQ(failed.status, 503);
    const auto taken = store->applyOnce("POST", "/sweepstakes/add-entries", "broken", [] {
        return backend::KeptReply{200, "application/json", "{}"};
    });
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(store->keptKeys(), 2);
}

}  // namespace
