/*
 * Tests `verifyDsaSignature` on packages written into the sandbox and signed with the shared test
 * DSA key pair. A signed package is accepted, and a package changed after signing is refused with
 * a fixed message. Each malformed or mismatched key, signature or file is refused with some error
 * text. The last check shows that the error pointer may be omitted.
 */
#include "platform/updater/Signature.h"

#include "tests/platform/updater/TestKeys.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

using platform::updater::verifyDsaSignature;
using testing_support::DsaKeys;

class Signature : public testing_support::SandboxTest {
protected:
    const DsaKeys& keys = DsaKeys::get();
};

TEST_F(Signature, AcceptsThePackageItSigned) {
    const auto package = sandbox.write("package.run", "#!/bin/sh\necho update\n");
    std::string error;
    EXPECT_TRUE(verifyDsaSignature(keys.publicPem, package, keys.sign(package), &error)) << error;
}

TEST_F(Signature, RefusesATamperedPackage) {
    const auto package = sandbox.write("package.run", "#!/bin/sh\necho update\n");
    // The signature is taken before the file is rewritten, so it matches only the old content.
    const std::string signature = keys.sign(package);
    sandbox.write("package.run", "#!/bin/sh\necho evil\n");
    std::string error;
    EXPECT_FALSE(verifyDsaSignature(keys.publicPem, package, signature, &error));
    EXPECT_EQ(error, "the signature does not match the package");
}

TEST_F(Signature, RefusesBadKeysAndSignatures) {
    const auto package = sandbox.write("package.run", "payload");
    const std::string signature = keys.sign(package);
    // openssl makes an RSA key, which the check must refuse, and a second DSA key from the suite's
    // own parameters that did not make the signature.
    ASSERT_TRUE(testing_support::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                                     (sandbox / "rsa.pem").string() + " && openssl pkey -in " +
                                     (sandbox / "rsa.pem").string() + " -pubout -out " +
                                     (sandbox / "rsa.pub").string()));
    const std::string rsaPublic = sandbox.read("rsa.pub");
    ASSERT_TRUE(testing_support::run("openssl genpkey -paramfile " + (keys.folder / "params.pem").string() +
                                     " -out " + (sandbox / "other.pem").string() + " && openssl pkey -in " +
                                     (sandbox / "other.pem").string() + " -pubout -out " +
                                     (sandbox / "other.pub").string()));
    const std::string otherPublic = sandbox.read("other.pub");

    struct Case {
        std::string key;
        std::string signature;
        std::filesystem::path file;
    };
    // Each case changes one input of a valid triple. The key may be empty, truncated, of the wrong
    // type or from another pair. The signature may be empty, not base64, or well-formed but wrong.
    // The file may not exist.
    const Case cases[] = {
        {"", signature, package},
        {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", signature, package},
        {rsaPublic, signature, package},
        {otherPublic, signature, package},
        {keys.publicPem, "", package},
        {keys.publicPem, "!!not base64!!", package},
        {keys.publicPem, "c2lnbmF0dXJl", package},
        {keys.publicPem, signature, sandbox / "missing.run"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(verifyDsaSignature(c.key, c.file, c.signature, &error)) << c.key.substr(0, 30) << c.signature;
        EXPECT_FALSE(error.empty());
    }
    // After all the refusals the unchanged triple still passes, here without an error pointer.
    EXPECT_TRUE(verifyDsaSignature(keys.publicPem, package, signature));
}

}  // namespace
