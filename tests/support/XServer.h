#pragma once

#include <string>

#include <sys/types.h>

namespace testing_support {

// A private Xvfb screen (1280x1024, 24 bits), stopped with its owner or, at the latest, when the
// thread that made it ends. The server picks a free
// display number itself, so any number of test processes can each have one at the same time.
class XServer {
  public:
    // Throws std::runtime_error when Xvfb does not start.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testing_support
