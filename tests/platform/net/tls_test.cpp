#include "platform/net/Tls.h"

#include "tests/platform/updater/TestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <memory>
#include <string>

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

    // One transfer on the handle with the TLS setup of the given extra CA file; the body goes to
    // `write` with `data`.
    static CURLcode fetch(CURL* handle, const std::string& extraCaFile, curl_write_callback write = &discard,
                          void* data = nullptr) {
        curl_easy_setopt(handle, CURLOPT_URL, server->url("/ok").c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, data);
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

// The store of trusted certificates of a transfer's connection, read while its body arrives.
struct StoreProbe {
    CURL* handle = nullptr;
    X509_STORE* store = nullptr;
    std::size_t objects = 0;

    static size_t write(char*, size_t size, size_t count, void* user) {
        auto* probe = static_cast<StoreProbe*>(user);
        curl_tlssessioninfo* info = nullptr;
        if (curl_easy_getinfo(probe->handle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
            info->backend == CURLSSLBACKEND_OPENSSL && info->internals) {
            probe->store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(static_cast<SSL*>(info->internals)));
            probe->objects = static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(probe->store)));
        }
        return size * count;
    }
};

std::size_t certificatesIn(const std::string& bundle) {
    std::ifstream in(bundle);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line == "-----BEGIN CERTIFICATE-----";
    return count;
}

// The system's certificates are parsed once, not into every connection, and still vouch: the
// connections of two handles share one store that holds them and the extra file's.
TEST_F(Tls, HandlesShareOneStoreWithTheSystemsCertificatesAndTheExtraOnes) {
    using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
    Handle first(curl_easy_init(), &curl_easy_cleanup), second(curl_easy_init(), &curl_easy_cleanup);
    const std::string caFile = server->caFile();
    StoreProbe one{first.get()}, other{second.get()};
    ASSERT_EQ(fetch(first.get(), caFile, &StoreProbe::write, &one), CURLE_OK);
    ASSERT_EQ(fetch(second.get(), caFile, &StoreProbe::write, &other), CURLE_OK);
    ASSERT_NE(one.store, nullptr);
    EXPECT_EQ(other.store, one.store);

    char* systemBundle = nullptr;
    curl_easy_getinfo(first.get(), CURLINFO_CAINFO, &systemBundle);
    const std::size_t system = systemBundle ? certificatesIn(systemBundle) : 0;
    // The test's CA comes on top of the system's (none on a machine without a bundle).
    EXPECT_GE(one.objects, system + 1);
}

}  // namespace
