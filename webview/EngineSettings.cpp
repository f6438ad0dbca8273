#include "webview/EngineSettings.h"

#include "platform/env/Environment.h"
#include "webview/PageScheme.h"

namespace webview {

void prepareWebEngine() {
    // Not g_setenv: the engine's own initialiser has started a thread before main (see
    // Environment.h). A value the user set stays.
    platform::env::set(
        {
            // The engine's system memory monitor wakes every few seconds to read the whole machine's
            // memory figures (/proc/meminfo and /proc/zoneinfo) for a page that never grows; the web
            // process still watches its own footprint.
            {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
            // The pages run their scripts once at load and then a few calls a minute: the interpreter
            // does that well, and without the compilers the web process keeps about 8 MB less and its
            // helper threads stay asleep while the window is hidden.
            {"JSC_useJIT", "false"},
            // The pages are drawn without the graphics card (see applyPageSettings), so their frames
            // reach this process as shared memory that cairo draws; the DMA-BUF path would set up
            // buffer sharing and a GL context for each view: about 0.15 s at start and 10 MB.
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        },
        false);
}

void startWebProcesses() {
    PageScheme::instance().startWebProcess();
}

}  // namespace webview
