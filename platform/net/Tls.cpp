#include "platform/net/Tls.h"

#include "platform/log/Log.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace platform::net {
namespace {

// What the extra file was when its store was built: a file changed since gets a new store.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileState of(const std::string& path) {
        FileState state;
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0) return state;
        state.exists = true;
        state.device = info.st_dev;
        state.inode = info.st_ino;
        state.size = info.st_size;
        state.modified = info.st_mtim;
        return state;
    }

    bool operator==(const FileState& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// One store of trusted certificates for every handle with the same extra file: parsing the
// system's certificates into each TLS context would keep a copy of them per connection.
struct SharedStore {
    StorePtr store{nullptr, &X509_STORE_free};
    FileState file;
    std::string warning;  // what is told at each use when the extra file could not add trust
};

// Adds the certificates of the extra file; the warning when none could be added.
std::string addExtraCa(X509_STORE* store, const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) {
        ERR_clear_error();
        return "Failed to read the extra CA file " + path;
    }
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    ERR_clear_error();
    if (added == 0) return "The extra CA file " + path + " holds no certificate";
    return {};
}

// A certificate named by its subject's hash, as OpenSSL's folder lookup finds it ("1a2b3c4d.0").
bool isHashedName(const std::string& name) {
    const auto dot = name.find('.');
    if (dot != 8 || dot + 1 == name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (i < dot ? !hex : (i > dot && !(c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool holdsHashedCertificates(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (isHashedName(it->path().filename().string())) return true;
    return false;
}

// The system's certificates where libcurl would look for them, plus the extra file's.
SharedStore buildStore(CURL* handle, const std::string& extraCaFile, const FileState& file) {
    SharedStore shared;
    shared.file = file;
    shared.store.reset(X509_STORE_new());
    if (!shared.store) return shared;
    X509_STORE* store = shared.store.get();
    char* caFile = nullptr;
    char* caPath = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CAINFO, &caFile);
    curl_easy_getinfo(handle, CURLINFO_CAPATH, &caPath);
    addSystemTrust(store, caFile ? caFile : "", caPath ? caPath : "");
    // As libcurl sets its own store: a trusted intermediate ends the chain.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    if (!extraCaFile.empty()) shared.warning = addExtraCa(store, extraCaFile);
    return shared;
}

std::mutex storesLock;
// Kept for the life of the process, one per extra file named (in practice one or two).
std::map<std::string, SharedStore>& stores() {
    static auto* all = new std::map<std::string, SharedStore>;
    return *all;
}

// The store for the extra file, built at its first use or when the file changed; a reference of
// its own for the caller, or null when none could be made. The warning to tell goes to `warning`.
X509_STORE* storeFor(CURL* handle, const std::string& extraCaFile, std::string& warning) {
    const FileState file = FileState::of(extraCaFile);
    std::lock_guard<std::mutex> lock(storesLock);
    auto it = stores().find(extraCaFile);
    if (it == stores().end() || !it->second.store || !(it->second.file == file))
        it = stores().insert_or_assign(extraCaFile, buildStore(handle, extraCaFile, file)).first;
    X509_STORE* store = it->second.store.get();
    if (!store || X509_STORE_up_ref(store) != 1) return nullptr;
    warning = it->second.warning;
    return store;
}

// Runs when libcurl has built the TLS context, which holds no certificate (none were named to
// libcurl): gives it the shared store. Without one the transfer fails, as unverifiable.
CURLcode useSharedStore(CURL* handle, void* sslContext, void* user) {
    static const std::string kNoExtraFile;
    const auto& extraCaFile = user ? *static_cast<const std::string*>(user) : kNoExtraFile;
    std::string warning;
    X509_STORE* store = storeFor(handle, extraCaFile, warning);
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes our reference
    if (!warning.empty()) {
        LOG_WARNING << warning;
    }
    return CURLE_OK;
}

}  // namespace

void addSystemTrust(X509_STORE* store, const std::string& bundleFile, const std::string& hashedFolder) {
    // The folder gives the same trust as the bundle; parsing the whole bundle would keep every
    // system certificate on the heap for the life of the process, about a megabyte.
    if (!hashedFolder.empty() && holdsHashedCertificates(hashedFolder)) {
        X509_STORE_load_path(store, hashedFolder.c_str());
    } else if (!bundleFile.empty() || !hashedFolder.empty()) {
        if (!bundleFile.empty()) X509_STORE_load_file(store, bundleFile.c_str());
        if (!hashedFolder.empty()) X509_STORE_load_path(store, hashedFolder.c_str());
    } else {
        X509_STORE_set_default_paths(store);
    }
    ERR_clear_error();
}

void applyTls(CURL* handle, const std::string& extraCaFile) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl loads nothing itself; the context callback gives it the shared store.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &useSharedStore);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, extraCaFile.empty() ? nullptr : &extraCaFile);
}

}  // namespace platform::net
