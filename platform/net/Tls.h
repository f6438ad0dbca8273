#pragma once

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace platform::net {

// The one TLS setup of the program's transfers: the server's certificate and host name are
// verified against the system store, plus the certificates of extraCaFile when it names one.
// The extra file only ever adds trust: when it can't be read or holds no certificate, a warning
// is logged and the transfer goes on with the system store alone (a server only it vouches for
// is then refused as any untrusted one). extraCaFile must outlive the handle's transfers.
// The certificates are parsed once per extra file (again when it changes) into one store that
// every handle's connections share.
void applyTls(CURL* handle, const std::string& extraCaFile);

// Makes the store trust the system's certificates: found one by one in hashedFolder when it holds
// certificates named by their subject's hash (only those a chain needs are ever parsed), else
// parsed from bundleFile and looked up in hashedFolder; OpenSSL's own default places when both
// are empty.
void addSystemTrust(X509_STORE* store, const std::string& bundleFile, const std::string& hashedFolder);

}  // namespace platform::net
