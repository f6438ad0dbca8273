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

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
