#include "platform/net/Tls.h"

#include "tests/platform/updater/TestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;
using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

std::vector<CertificatePtr> certificatesOf(const std::string& file) {
    std::vector<CertificatePtr> certs;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), &BIO_free);
    while (bio) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!cert) break;
        certs.emplace_back(cert, &X509_free);
    }
    ERR_clear_error();
    return certs;
}

// Whether a chain ending at `cert` would find it in the store (by subject, as verification does).
bool finds(X509_STORE* store, X509* cert) {
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    if (!context || X509_STORE_CTX_init(context.get(), store, nullptr, nullptr) != 1) return false;
    // Every certificate of that subject: a bundle may hold two of one name.
    STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(context.get(), X509_get_subject_name(cert));
    bool same = false;
    for (int i = 0; found && i < sk_X509_num(found); ++i) same |= X509_cmp(sk_X509_value(found, i), cert) == 0;
    sk_X509_pop_free(found, X509_free);
    return same;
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

    // The system's certificates are trusted as libcurl would trust them: each of its bundle is
    // found through the store, the test's CA besides.
    char* systemBundle = nullptr;
    curl_easy_getinfo(first.get(), CURLINFO_CAINFO, &systemBundle);
    const auto system = systemBundle ? certificatesOf(systemBundle) : std::vector<CertificatePtr>{};
    EXPECT_GE(one.objects, 1u);
    for (const auto& cert : system) EXPECT_TRUE(finds(one.store, cert.get()));
    const auto extra = certificatesOf(caFile);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_TRUE(finds(one.store, extra[0].get()));
}

// Where the system keeps its certificates named by their hash, only those a chain needs are
// parsed, and a connection is trusted through them; elsewhere the bundle is parsed whole.
TEST_F(Tls, TheSystemsHashedFolderIsLookedUpAndTheBundleParsedOnlyWithoutOne) {
    const std::string ca = testing_support::readFile(server->caFile());
    const auto cert = certificatesOf(server->caFile());
    ASSERT_EQ(cert.size(), 1u);
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert[0].get()));
    const auto hashedFolder = sandbox / "hashed";
    const auto plainFolder = sandbox / "plain";
    std::filesystem::create_directories(hashedFolder);
    std::filesystem::create_directories(plainFolder);
    sandbox.write(std::string("hashed/") + hashed, ca);
    sandbox.write("plain/server-ca.pem", ca);
    const std::string bundle = sandbox.write("bundle.pem", ca).string();
    struct Case {
        const char* what;
        std::string bundle, folder;
        std::size_t parsed;  // certificates in the store before any lookup
        bool trusted;
    };
    const Case cases[] = {
        {"a hashed folder, the bundle beside it", bundle, hashedFolder.string(), 0, true},
        {"a hashed folder alone", "", hashedFolder.string(), 0, true},
        {"a folder of unhashed names and the bundle", bundle, plainFolder.string(), 1, true},
        {"the bundle alone", bundle, "", 1, true},
        {"a folder of unhashed names alone", "", plainFolder.string(), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StorePtr store(X509_STORE_new(), &X509_STORE_free);
        platform::net::addSystemTrust(store.get(), c.bundle, c.folder);
        EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get()))), c.parsed);

        // A real connection to the test's server, verified against that store alone.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
        curl_easy_setopt(handle.get(), CURLOPT_URL, server->url("/ok").c_str());
        curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle.get(), CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(handle.get(), CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle.get(), CURLOPT_SSL_CTX_DATA, store.get());
        curl_easy_setopt(handle.get(), CURLOPT_SSL_CTX_FUNCTION,
                         +[](CURL*, void* context, void* user) -> CURLcode {
                             auto* shared = static_cast<X509_STORE*>(user);
                             X509_STORE_up_ref(shared);
                             SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), shared);
                             return CURLE_OK;
                         });
        const CURLcode code = curl_easy_perform(handle.get());
        EXPECT_EQ(code, c.trusted ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(code);
    }
}

}  // namespace
