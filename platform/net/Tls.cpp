#include "platform/net/Tls.h"

#include "platform/log/Log.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace platform::net {
namespace {

// Runs when libcurl has built the TLS context with the system store: adds the extra CA to it.
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    const auto& path = *static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) {
        ERR_clear_error();
        LOG_WARNING << "Failed to read the extra CA file " << path;
        return CURLE_OK;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    ERR_clear_error();
    if (added == 0) {
        LOG_WARNING << "The extra CA file " << path << " holds no certificate";
    }
    return CURLE_OK;
}

}  // namespace

void applyTls(CURL* handle, const std::string& extraCaFile) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (extraCaFile.empty()) return;
    // The store is changed per transfer, so none is kept for a transfer without the extra CA.
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &extraCaFile);
}

}  // namespace platform::net
