// The pure parts of the popover and its menu: the tray tip, the "Setup" title test, and where
// the menu opens.

#include "app/shell/PopoverViewController.h"
#include "app/shell/TrayMenu.h"

#include <gtest/gtest.h>

namespace {

TEST(TrayTip, SaysIdleWhileUnavailableElsePausedOrEnabled) {
    const struct {
        bool available;
        bool stopped;
        const wchar_t* tip;
    } cases[] = {{false, false, L"Orbelin is idle"},
                 {false, true, L"Orbelin is idle"},
                 {true, true, L"Orbelin is paused"},
                 {true, false, L"Orbelin is enabled"}};
    for (const auto& c : cases) EXPECT_EQ(app::FormatTrayTip(L"Orbelin", c.available, c.stopped), c.tip);
}

TEST(SetupTitle, OnlyTheCaseSensitivePrefix) {
    const struct {
        const char* title;
        bool setup;
    } cases[] = {{"Setup - Orbelin", true}, {"Setup", true}, {"setup wizard", false},
                 {"Setu", false},           {"", false},     {" Setup", false}};
    for (const auto& c : cases) EXPECT_EQ(app::IsSetupTitle(c.title), c.setup) << c.title;
}

TEST(PlaceMenu, OnAMonitorUnchangedElseClampedIntoTheNearestWorkArea) {
    // A wide low monitor on the left, a tall one on the right with a panel at its right edge.
    const std::vector<app::MonitorArea> monitors = {{0, 0, 1920, 1080, 0, 1920},
                                                    {1920, 0, 3000, 2000, 1920, 2950}};
    const struct {
        const char* label;
        app::MenuPoint cursor;
        app::MenuPoint placed;
    } cases[] = {
        {"on the first", {100, 100}, {100, 100}},
        {"on the second's panel", {2990, 1500}, {2990, 1500}},
        {"below the first, beside the second", {1900, 1500}, {1920, 1500}},
        {"beyond every right edge", {3500, 1500}, {2950, 1500}},
        {"left of everything", {-40, 500}, {0, 500}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::placeMenu(c.cursor, monitors), c.placed) << c.label;
    EXPECT_EQ(app::placeMenu({5, 6}, {}), (app::MenuPoint{5, 6}));
}

}  // namespace
