#pragma once
// Shared set-up of the window tests: GTK on the test display, and a watchdog that ends a modal
// loop which would otherwise hang.

#include "platform/ui/Messages.h"
#include "tests/gui/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace gui_testing {

// Iterates the main context until `done` answers true or the time runs out. The bound is as it
// lasts on an idle machine and follows the machine's pace (tests/support/Deadline.h); the default
// leaves room for a web process to start, below the watchdog's.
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
    std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace gui_testing
