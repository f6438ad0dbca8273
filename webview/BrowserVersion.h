#pragma once
// The browser component's version where the system's version lookups find it.

#include <string>

namespace webview {

// "major.minor.micro" of the WebKitGTK library in use.
std::string browserVersion();
// Records it once as the machine value "svcVersion" under "SOFTWARE\Microsoft\Internet Explorer".
void registerBrowserVersion();

}  // namespace webview
