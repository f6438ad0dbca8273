/*
 * Makes one DSA key pair per process with the openssl command-line tool, and signs files with it.
 * get() builds the keys on first use in a static temporary folder that lasts until exit. sign()
 * writes the base64 signature into that same folder and reads it back.
 */
#include "tests/platform/updater/TestKeys.h"

#include "tests/support/Sandbox.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace testing_support {

// The braces make the redirect cover the whole command, pipelines included. The result is true
// only when std::system reports status 0.
bool run(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }

const DsaKeys& DsaKeys::get() {
    // Constructed before keys, so it is destroyed after them and the folder outlives the keys that
    // point into it.
    static TempDir dir;
    // A function-local static is built once, even with several threads. If building throws, the
    // next call tries again.
    static const DsaKeys keys = [] {
        DsaKeys k;
        k.folder = dir.path();
        k.privateKey = dir / "dsa.pem";
        const std::string d = dir.path().string();
        // Three steps in order: 2048-bit DSA parameters, a private key from them, then its public
        // key as PEM.
        if (!run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out " + d + "/params.pem") ||
            !run("openssl genpkey -paramfile " + d + "/params.pem -out " + k.privateKey.string()) ||
            !run("openssl pkey -in " + k.privateKey.string() + " -pubout -out " + d + "/dsa.pub.pem"))
            throw std::runtime_error("openssl could not make a DSA key");
        k.publicPem = readFile(dir / "dsa.pub.pem");
        return k;
    }();
    return keys;
}

std::string DsaKeys::sign(const std::filesystem::path& file) const {
    const auto signature = folder / "signature.b64";
    // -w0 keeps the base64 on one line.
    if (!run("openssl dgst -sha256 -sign " + privateKey.string() + " " + file.string() + " | base64 -w0 > " +
             signature.string()))
        throw std::runtime_error("openssl could not sign");
    return readFile(signature);
}

}  // namespace testing_support
