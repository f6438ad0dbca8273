/*
 * Builds the engine's version text from WebKitGTK's version calls and records it once as a machine
 * registry value, which getIEVersion reads.
 */
#include "webview/BrowserVersion.h"

#include "platform/registry/Registry.h"

#include <webkit2/webkit2.h>

#include <string>

namespace webview {

std::string browserVersion() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
}

void registerBrowserVersion() {
    // A function-local static runs its initialiser once, even with callers on several threads.
    static const bool registered = [] {
        const std::string version = browserVersion();
        // The text holds only digits and dots, so widening it byte by byte is enough.
        platform::registry::setMachineString(L"SOFTWARE\\Microsoft\\Internet Explorer", L"svcVersion",
                                             std::wstring(version.begin(), version.end()));
        return true;
    }();
    (void)registered;
}

}  // namespace webview
