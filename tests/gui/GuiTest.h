#pragma once
// Shared set-up of the window tests: GTK on the test display, and a watchdog that ends a modal
// loop which would otherwise hang.

#include "platform/ui/Messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace gui_testing {

inline constexpr std::uint32_t kWatchdogCode = 0xDEAD;

// Iterates the main context until `done` answers true or the time runs out. The default bound
// leaves a loaded machine room for a web process to start, below the watchdogs'.
bool waitFor(const std::function<bool()>& done, int milliseconds = 15000);

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static bool waitFor(const std::function<bool()>& done, int milliseconds = 15000) {
        return gui_testing::waitFor(done, milliseconds);
    }

private:
    unsigned watchdog_ = 0;
};

}  // namespace gui_testing
