#include "platform/net/Tls.h"

#include "tests/platform/updater/TestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::log::Severity;

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

class Tls : public testing_support::SandboxTest {
  protected:
    static void SetUpTestSuite() {
        server = new testing_support::HttpsServer;
        server->serve("/ok", "fine");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // One transfer on the handle with the TLS setup of the given extra CA file.
    static CURLcode fetch(CURL* handle, const std::string& extraCaFile) {
        curl_easy_setopt(handle, CURLOPT_URL, server->url("/ok").c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        platform::net::applyTls(handle, extraCaFile);
        return curl_easy_perform(handle);
    }

    static inline testing_support::HttpsServer* server = nullptr;
};

// One rule for every transfer: the extra file only adds trust; one that can't be used is told and
// the transfer goes on with the system store, which does not vouch for the test's server.
TEST_F(Tls, TheExtraCaFileAddsTrustAndAFileThatCanNotBeUsedIsToldNotFatal) {
    const std::string ca = testing_support::readFile(server->caFile());
    struct Case {
        const char* what;
        std::string file;
        CURLcode code;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"the server's CA", server->caFile(), CURLE_OK, ""},
        {"no extra file", "", CURLE_PEER_FAILED_VERIFICATION, ""},
        {"a missing file", (sandbox / "absent.pem").string(), CURLE_PEER_FAILED_VERIFICATION,
         "Failed to read the extra CA file "},
        {"a folder", sandbox.path().string(), CURLE_PEER_FAILED_VERIFICATION, " holds no certificate"},
        {"no certificate in it", sandbox.write("junk.pem", "not a certificate\n").string(),
         CURLE_PEER_FAILED_VERIFICATION, " holds no certificate"},
        {"the CA, then junk", sandbox.write("tail.pem", ca + "-----BEGIN CERTIFICATE-----\nAAAA\n").string(),
         CURLE_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::LogCapture log;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
        const CURLcode code = fetch(handle.get(), c.file);
        EXPECT_EQ(code, c.code) << curl_easy_strerror(code);
        if (*c.warning) {
            EXPECT_TRUE(log.contains(Severity::warning, c.warning));
        } else {
            EXPECT_EQ(log.count(), 0u);
        }
    }
}

}  // namespace
