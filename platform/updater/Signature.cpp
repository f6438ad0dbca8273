/*
 * Checks a downloaded package against a base64 signature with OpenSSL. The PEM public key is
 * loaded and must be DSA, the signature is decoded, and the file is streamed through a SHA-256
 * digest-verify context in 64 KiB blocks. Each failing step returns false through fail with its
 * own reason.
 */
#include "platform/updater/Signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <vector>

namespace platform::updater {
namespace {

// One deleter with an overload for each OpenSSL type lets the single Owned alias free each of them
// with its matching function.
struct Deleter {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_ENCODE_CTX* p) const { EVP_ENCODE_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

bool fail(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

bool decodeBase64(std::string_view text, std::vector<unsigned char>& out) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
    }
    // Blanks are dropped first, so a signature wrapped over lines in the feed still decodes; more
    // than 4096 characters is refused.
    if (compact.empty() || compact.size() > 4096) return false;
    Owned<EVP_ENCODE_CTX> ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return false;
    // Base64 decodes to at most three quarters of its length, so a buffer as long as the text is
    // enough: 64 characters give at most 48 bytes.
    out.resize(compact.size());
    int written = 0;
    int last = 0;
    EVP_DecodeInit(ctx.get());
    if (EVP_DecodeUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(compact.data()),
                         static_cast<int>(compact.size())) < 0)
        return false;
    if (EVP_DecodeFinal(ctx.get(), out.data() + written, &last) != 1) return false;
    out.resize(static_cast<std::size_t>(written + last));
    return !out.empty();
}

}  // namespace

bool verifyDsaSignature(std::string_view publicKeyPem, const std::filesystem::path& file,
                        std::string_view signatureBase64, std::string* error) {
    if (publicKeyPem.empty()) return fail(error, "no public key is configured");
    Owned<BIO> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio) return fail(error, "out of memory");
    Owned<EVP_PKEY> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return fail(error, "the public key is not valid PEM");
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_DSA) return fail(error, "the public key is not a DSA key");

    std::vector<unsigned char> signature;
    if (!decodeBase64(signatureBase64, signature)) return fail(error, "the signature is missing or not base64");

    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(error, "the package can't be read");
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail(error, "the verification can't start");
    std::vector<char> buffer(64 * 1024);
    // The last read reaches end of file with a partial block, and gcount still reports it, so that
    // block is digested before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0 && EVP_DigestVerifyUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return fail(error, "the package can't be digested");
    }
    // Only bad() marks a real read error; the eof and fail bits set by the final short read are
    // expected.
    if (in.bad()) return fail(error, "the package can't be read");
    // Returns 1 only on a match; 0 for a mismatch and negative values for errors both fail.
    if (EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) != 1)
        return fail(error, "the signature does not match the package");
    return true;
}

}  // namespace platform::updater
