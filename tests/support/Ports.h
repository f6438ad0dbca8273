#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// A port of 127.0.0.1 on which nothing listens: bound once, then released.
std::uint16_t unusedPort();

// A port of 127.0.0.1 on which nothing listens, but where the port's side of a connection that it
// closed first waits out its TIME_WAIT, as a server's port (its address reused) does once it has
// served and stopped; 0 when the kernel shows no such connection within a few seconds.
std::uint16_t portInTimeWait();

// Whether a TCP connection to 127.0.0.1:port is accepted now.
bool portAccepts(std::uint16_t port);

// A plain TCP port of 127.0.0.1 that listens but never accepts: a client that connected would wait
// in its queue, where reached() finds it.
class PlainListener {
  public:
    PlainListener();
    ~PlainListener();
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // Whether a client has connected since the last call.
    bool reached() const;

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testing_support
