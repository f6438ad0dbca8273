#pragma once
// Geometry of the primary screen, in the pixels that windows are placed in. Main thread only.

#include <optional>

namespace platform::ui {

// A point in screen coordinates.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The text resolution of the screen over 96 (144 dpi gives 1.5); 1.0 without a display.
float dpiScale();
// The primary monitor's rectangle, and the part of it that panels leave free.
std::optional<Rect> primaryMonitorRect();
std::optional<Rect> primaryWorkArea();

}  // namespace platform::ui
