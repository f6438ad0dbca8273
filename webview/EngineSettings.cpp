#include "webview/EngineSettings.h"

#include <glib.h>

namespace webview {

void prepareWebEngine() {
    // The engine's system memory monitor wakes every few seconds to read the whole machine's
    // memory figures (/proc/meminfo and /proc/zoneinfo) for a page that never grows; the web
    // process still watches its own footprint. A value the user set stays.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
}

}  // namespace webview
