#pragma once

#include <filesystem>
#include <string>

namespace backend {

struct CertificateFiles {
    std::filesystem::path caCert;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

// The service's own CA and a server certificate for 127.0.0.1 and localhost, made at the first
// start in the state folder and reused afterwards. The CA key is never written: nothing else
// can be signed with it. Raises std::runtime_error when OpenSSL fails.
// A serverName makes the certificate name that host alone (for tests of host-name checks); the
// files are made again whenever the names asked for differ from those of the kept certificate.
CertificateFiles ensureCertificates(const std::filesystem::path& stateDir,
                                    const std::string& serverName = {});

}  // namespace backend
