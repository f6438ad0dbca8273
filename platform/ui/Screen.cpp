/*
 * Reads the primary monitor's geometry and the text resolution from the default GDK display and
 * screen. GDK's origin-plus-size rectangles become edge rectangles. Each query gives nothing, or a
 * scale of 1.0, when no display is open.
 */
#include "platform/ui/Screen.h"

#include <gtk/gtk.h>

namespace platform::ui {

namespace {

GdkMonitor* primaryMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // When no monitor is marked primary, the first monitor stands in. With no monitors at all the
    // result is null.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// Right and bottom are exclusive. For example, x 10 with width 100 gives left 10 and right 110, so
// width() returns 100 again.
Rect toRect(const GdkRectangle& r) { return Rect{r.x, r.y, r.x + r.width, r.y + r.height}; }

}  // namespace

float dpiScale() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return 1.0f;
    const double dpi = gdk_screen_get_resolution(screen);
    // An unset resolution comes back as zero or negative, so it falls back to no scaling.
    if (dpi <= 0) return 1.0f;
    // For example, 120 dpi gives 1.25.
    return static_cast<float>(dpi / 96.0);
}

std::optional<Rect> primaryMonitorRect() {
    GdkMonitor* monitor = primaryMonitor();
    if (!monitor) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    return toRect(r);
}

std::optional<Rect> primaryWorkArea() {
    GdkMonitor* monitor = primaryMonitor();
    if (!monitor) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return toRect(r);
}

}  // namespace platform::ui
