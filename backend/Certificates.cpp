/*
 * Creates and keeps a local TLS chain in a state folder: a self-signed CA and a server certificate
 * it signs, each with a fresh P-256 key, written as PEM files. ensureCertificates reuses the files
 * while all three exist and the kept name list matches the requested one, else it makes all of
 * them again. makeCert chooses the CA or server extensions by whether an issuer is given, and fail
 * turns the OpenSSL error into an exception.
 */
#include "backend/Certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace backend {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The subjectAltName list used when no server name is given, and assumed for a folder without a
// names file.
const char* const kDefaultNames = "DNS:localhost,IP:127.0.0.1";
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Reports the earliest error on OpenSSL's queue, e.g. "Failed to sign a certificate: <OpenSSL
// text>".
[[noreturn]] void fail(const std::string& what) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error("Failed to " + what + ": " + text);
}

// An elliptic-curve key on the P-256 curve.
Key makeKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) fail("generate a key");
    return key;
}

// The issuer in the context is what authorityKeyIdentifier is taken from; no config database is
// needed for these plain values. X509_add_ext adds a copy, so the local extension is freed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("build a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA signed with its own key; otherwise a server certificate
// signed with issuerKey. Validity is `days` days from now.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days,
              const std::string& altNames = {}) {
    Cert cert(X509_new(), &X509_free);
    if (!cert) fail("create a certificate");
    // Version numbers count from zero: 2 is X.509 v3, needed for the extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // notBefore starts one hour before now, so a clock slightly behind still accepts a fresh
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Orbelin local"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames.c_str());
    } else {
        // pathlen:0 lets the CA sign end-entity certificates only, not further CAs.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) fail("sign a certificate");
    return cert;
}

void writeCert(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("Failed to write " + path.string());
    const int ok = PEM_write_X509(file, cert);
    std::fclose(file);
    if (!ok) fail("write " + path.string());
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
    // umask 077 makes a newly created file 0600 (0666 with group and other bits masked); the old
    // mask is restored at once.
    const mode_t old = umask(077);
    FILE* file = std::fopen(path.c_str(), "wb");
    umask(old);
    if (!file) throw std::runtime_error("Failed to write " + path.string());
    // The key is written unencrypted: no cipher and no passphrase.
    const int ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    if (!ok) fail("write " + path.string());
}

}  // namespace

CertificateFiles ensureCertificates(const std::filesystem::path& stateDir, const std::string& serverName) {
    CertificateFiles files{stateDir / "ca.pem", stateDir / "server.pem", stateDir / "server.key"};
    const std::filesystem::path namesFile = stateDir / "server.names";
    const std::string names = serverName.empty() ? kDefaultNames : "DNS:" + serverName;
    // A folder from before the names were kept holds the default ones.
    std::string keptNames = kDefaultNames;
    // Only the first line is compared; an empty names file reads as an empty string and never
    // matches.
    if (std::ifstream in(namesFile); in) std::getline(in, keptNames);
    if (std::filesystem::exists(files.caCert) && std::filesystem::exists(files.serverCert) &&
        std::filesystem::exists(files.serverKey) && keptNames == names)
        return files;

    // The CA goes first: a folder without ca.pem is made again whole.
    std::filesystem::remove(files.caCert);
    // Both keys are new on every regeneration; nothing earlier is reused.
    Key caKey = makeKey();
    Cert ca = makeCert(caKey.get(), "Orbelin local CA", nullptr, nullptr, 3650);
    Key serverKey = makeKey();
    const std::string commonName = serverName.empty() ? "localhost" : serverName;
    // The server certificate lasts 825 days, the CA 3650.
    Cert server = makeCert(serverKey.get(), commonName.c_str(), ca.get(), caKey.get(), 825, names);
    // The key first and the CA last: a folder with ca.pem is complete.
    writeKey(files.serverKey, serverKey.get());
    writeCert(files.serverCert, server.get());
    // The names file comes before the CA, so a complete folder's kept names always belong to its
    // server certificate.
    if (std::ofstream out(namesFile, std::ios::trunc); !(out << names << "\n"))
        throw std::runtime_error("Failed to write " + namesFile.string());
    writeCert(files.caCert, ca.get());
    return files;
}

}  // namespace backend
