/*
 * Finds loopback ports in given states for network tests: a free one, one in TIME_WAIT, and a
 * listener that never accepts. Each helper binds to port 0 so the kernel picks a free port, then
 * reads the number back with getsockname. portInTimeWait runs a full connect and close exchange,
 * then polls the kernel's TCP table until the port's side shows TIME_WAIT.
 */
#include "tests/support/Ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Whether /proc/net/tcp lists a connection in TIME_WAIT (state 06) whose local address is
// 127.0.0.1:port.
bool waitsOutItsEnd(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char local[16];
    // The table gives the port as four upper-case hex digits after the colon, so port 8080 is
    // matched as ...:1F90.
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, from, to, state;
        if (fields >> slot >> from >> to >> state && from == local && state == "06") return true;
    }
    return false;
}

}  // namespace

std::uint16_t portInTimeWait() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // As a server's listener reuses its address: the connection's end then keeps that flag.
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(accept(listener, nullptr, nullptr));  // the port's side closes first
    char byte;
    // Reading to end of file waits until the client has seen the server's close, so the client's
    // own close then completes the exchange and moves the server's side into TIME_WAIT.
    while (read(client, &byte, 1) > 0) {
    }
    close(client);
    close(listener);
    // Up to 300 checks with 10 ms sleeps between them, about three seconds, before giving up with
    // 0.
    for (int i = 0; i < 300; ++i) {
        if (waitsOutItsEnd(port)) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::uint16_t unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool portAccepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

PlainListener::PlainListener() {
    // Non-blocking, so accept in reached returns -1 at once when no client is queued instead of
    // waiting for one.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

PlainListener::~PlainListener() {
    close(fd_);
}

std::string PlainListener::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

bool PlainListener::reached() const {
    const int client = accept(fd_, nullptr, nullptr);
    // Each call takes at most one queued connection, so two clients need two calls to be seen.
    if (client < 0) return false;
    close(client);
    return true;
}

}  // namespace testing_support
