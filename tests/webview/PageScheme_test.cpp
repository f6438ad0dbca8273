#include "webview/PageScheme.h"

#include "resources/Resources.h"

#include <gtest/gtest.h>

using namespace webview;

namespace {

TEST(PageSchemeTest, MimeTypesByExtension) {
    // The upper-case ".PNG" shows that extensions match regardless of case. A name without a dot,
    // or with an unlisted extension, falls back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"HTML/errorbox.html", "text/html"},  {"JS/errorbox.js", "application/javascript"},
        {"CSS/popover.css", "text/css"},      {"UI_IMG/coin.svg", "image/svg+xml"},
        {"IMG/a.PNG", "image/png"},           {"IMG/b.jpeg", "image/jpeg"},
        {"IMG/c.gif", "image/gif"},           {"FONT/d.woff2", "font/woff2"},
        {"X/noextension", "application/octet-stream"}, {"X/e.exe", "application/octet-stream"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(mimeTypeFor(name), mime) << name;
}

TEST(PageSchemeTest, AddressesOfTheProgramsPages) {
    const std::string program = "/opt/orbelin app/orbelin";
    const std::string page = pageAddress(program, "popover.html");
    // The space in the program path is percent-encoded as %20, and the page sits directly under
    // the program path.
    EXPECT_EQ(page, "res:///opt/orbelin%20app/orbelin/popover.html");
    // A bare page name maps back under the HTML folder. A name that already has a folder keeps it,
    // and the query and fragment are dropped.
    EXPECT_EQ(resourceNameOf(program, page), "HTML/popover.html");
    EXPECT_EQ(resourceNameOf(program, "res:///opt/orbelin%20app/orbelin/CSS/popover.css"), "CSS/popover.css");
    EXPECT_EQ(resourceNameOf(program, "res:///opt/orbelin%20app/orbelin/JS_APP/popover.js?x=1#y"), "JS_APP/popover.js");

    // Each of these must be refused: another scheme, a host instead of an empty authority, another
    // path, the bare prefix with no file, a path climbing out with "..", a prefix that only shares
    // leading characters, and text that is no URI.
    for (const char* other : {"https://example.com/popover.html", "file:///opt/orbelin%20app/orbelin/popover.html",
                              "res://bridge/show", "res:///opt/other/popover.html",
                              "res:///opt/orbelin%20app/orbelin/", "res:///opt/orbelin%20app/orbelin/../../etc/passwd",
                              "res:///opt/orbelin%20app/orbelinx/popover.html", "not a uri"})
        EXPECT_EQ(resourceNameOf(program, other), std::nullopt) << other;
    // An empty program path matches nothing, so a page at the root is not served.
    EXPECT_EQ(resourceNameOf("", "res:///popover.html"), std::nullopt);
}

TEST(PageSchemeTest, ResourceTableHoldsTheErrorBoxByTypeAndName) {
    const resources::Resource* html = resources::findResource("HTML/errorbox.html");
    ASSERT_NE(html, nullptr);
    EXPECT_NE(html->text().find("JS/errorbox.js"), std::string_view::npos);
    // Reading one past size is valid only because text resources carry a trailing NUL.
    EXPECT_EQ(html->data[html->size], 0);  // text resources end with NUL
    const resources::Resource* script = resources::findResource("JS/errorbox.js");
    ASSERT_NE(script, nullptr);
    EXPECT_NE(script->text().find("getErrorMessage"), std::string_view::npos);
    // Lookup needs the exact type folder in its exact case.
    EXPECT_EQ(resources::findResource("errorbox.html"), nullptr);
    EXPECT_EQ(resources::findResource("html/errorbox.html"), nullptr);
    EXPECT_GE(resources::allResources().size(), 2u);
}

}  // namespace
