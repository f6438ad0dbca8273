// Linked into every test executable whose cases show windows in the test process: before the
// first case the process gets an X server of its own, so that such cases, each in its own process,
// run at the same time without taking each other's keyboard focus or pointer grab.
#include "platform/env/Environment.h"
#include "tests/support/XServer.h"

#include <gtest/gtest.h>

#include <exception>

namespace {

class PrivateDisplayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        try {
            // Never destroyed: GTK keeps its connection to the end, and a server gone before it
            // would end the process with an I/O error. It ends with the process instead.
            server_ = new testing_support::XServer;
        } catch (const std::exception& e) {
            FAIL() << e.what() << " (is Xvfb installed?)";
        }
        // Not setenv: threads run by now (see Environment.h).
        platform::env::set({{"DISPLAY", server_->display()}});
        platform::env::unset("WAYLAND_DISPLAY");
    }

  private:
    testing_support::XServer* server_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplayEnvironment);

}  // namespace
