#include "platform/crashreport/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace platform::crashreport {

namespace fs = std::filesystem;

Database::Database(fs::path root) : root_(std::move(root)) {}

bool Database::create() const {
    std::error_code error;
    fs::create_directories(pendingFolder(), error);
    if (error) return false;
    for (const fs::path& folder : {root_, pendingFolder()})
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    return true;
}

Consent Database::consent() const {
    const auto text = readWholeFile(consentFile());
    if (!text || text->empty()) return Consent::unknown;
    return (*text)[0] == '1' ? Consent::given : Consent::revoked;
}

bool Database::setConsent(Consent consent) const {
    std::error_code error;
    if (consent == Consent::unknown) return fs::remove(consentFile(), error) || !error;
    return writeFileAtomically(consentFile(), consent == Consent::given ? "1\n" : "0\n");
}

std::vector<fs::path> Database::pending() const {
    std::vector<fs::path> reports;
    std::error_code error;
    for (fs::directory_iterator it(pendingFolder(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const auto extension = path.extension();
        if ((extension == ".envelope" || extension == ".crash") && it->is_regular_file(error))
            reports.push_back(path);
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

bool writeFileAtomically(const fs::path& path, std::string_view content) {
    const fs::path temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::string newUuid() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const auto value = engine();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace platform::crashreport
