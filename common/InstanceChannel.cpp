#include "common/InstanceChannel.h"

#include "common/InstanceLock.h"
#include "platform/log/Log.h"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace common {
namespace {

constexpr char kShown[] = "shown\n";
constexpr int kAnswerTimeoutMs = 2000;
// The asking start writes its line as soon as it is connected; an earlier version writes none.
constexpr int kRequestTimeoutMs = 500;
constexpr std::size_t kMaxTokenLength = 255;

// The request's line, read within the time above; what is longer than a token is cut there (and
// is then no token).
std::string readRequest(int peer) {
    std::string line;
    const gint64 deadline = g_get_monotonic_time() + gint64{kRequestTimeoutMs} * 1000;
    while (line.size() <= kMaxTokenLength && line.find('\n') == std::string::npos) {
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        pollfd wait{peer, POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        char buffer[kMaxTokenLength + 2];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::filesystem::path InstanceChannel::socketPath(const std::filesystem::path& folder,
                                                  const std::wstring& name) {
    std::string file = InstanceLock::fileName(name);
    file.replace(file.size() - 5, 5, ".sock");
    return folder / file;
}

bool InstanceChannel::isActivationToken(const std::string& text) {
    return !text.empty() && text.size() <= kMaxTokenLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

InstanceChannel::InstanceChannel(const std::filesystem::path& folder, const std::wstring& name,
                                 std::function<void(const std::string&)> onShowRequest)
    : path_(socketPath(folder, name)), onShowRequest_(std::move(onShowRequest)) {
    sockaddr_un address;
    if (!fillAddress(path_, address)) {
        LOG_ERROR << "The instance socket path is too long: " << path_.string();
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int failure = errno;
        LOG_ERROR << "Failed to create the instance socket: " << std::strerror(failure);
        return;
    }
    // Only the holder of the lock gets here: a socket file still there is an ended instance's.
    ::unlink(path_.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The folder is the user's own already; the socket is too (the umask is the process's, shared
    // by every thread, so it is not changed for this).
    if (bound) ::chmod(path_.c_str(), 0600);
    if (!bound || ::listen(fd, 4) != 0) {
        const int failure = errno;
        LOG_ERROR << "Failed to listen on " << path_.string() << ": " << std::strerror(failure);
        ::close(fd);
        return;
    }
    fd_ = fd;
    watch_ =
        g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceChannel::onIncoming), this);
}

InstanceChannel::~InstanceChannel() {
    if (watch_) g_source_remove(watch_);
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

int InstanceChannel::onIncoming(int, unsigned, void* self) {
    static_cast<InstanceChannel*>(self)->accept();
    return G_SOURCE_CONTINUE;
}

void InstanceChannel::accept() {
    for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;  // EAGAIN: nothing more waiting
        ucred credentials{};
        socklen_t size = sizeof credentials;
        const bool sameUser = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                              credentials.uid == ::getuid();
        if (!sameUser) {
            LOG_WARNING << "Refused a request to show the window from user " << credentials.uid;
            ::close(peer);
            continue;
        }
        const std::string request = readRequest(peer);
        const std::string token = isActivationToken(request) ? request : std::string();
        if (!request.empty() && token.empty()) {
            LOG_WARNING << "A show request brought no valid activation token";
        }
        // The answer is a few bytes into an empty socket buffer: it never blocks.
        const ssize_t written = ::send(peer, kShown, sizeof kShown - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)written;
        ::close(peer);
        if (onShowRequest_) onShowRequest_(token);
    }
}

bool InstanceChannel::requestShow(const std::filesystem::path& folder, const std::wstring& name,
                                  const std::string& activationToken) {
    sockaddr_un address;
    if (!fillAddress(socketPath(folder, name), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool confirmed = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // A running instance of an earlier version reads nothing and answers all the same.
        const std::string request =
            (isActivationToken(activationToken) ? activationToken : std::string()) + "\n";
        const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        (void)sent;
        std::string answer;
        pollfd wait{fd, POLLIN, 0};
        while (answer.size() < sizeof kShown - 1 && ::poll(&wait, 1, kAnswerTimeoutMs) > 0) {
            char buffer[16];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        confirmed = answer == kShown;
    }
    ::close(fd);
    return confirmed;
}

}  // namespace common
