/*
 * Tests WebViewController: the bridge between page script and native handlers, loading the page
 * again after its web process ends, giving back the compiled-in resource table's pages, and
 * refusing views that no controller made. The pages, style and script are compiled-in strings,
 * added once per suite as an extra resource table. Each controller loads one page by name and
 * records what its handlers receive. run() returns the code posted with WM_CLOSE, and tests check
 * that code to know the page finished. The bridge test advances from handler to handler: run calls
 * the bridge, report calls echo, echoed calls leave, and stayed posts the close.
 */
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "resources/Resources.h"
#include "tests/gui/GuiTest.h"
#include "tests/support/LogCapture.h"
#include "utils/Paths.h"
#include "webview/PageScheme.h"
#include "webview/WebViewController.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace platform::ui;
using namespace webview;

namespace {

// The relative links resolve beside HTML/ to the CSS/ and JS/ entries of the same table, which the
// background check proves.
constexpr char kPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="CSS/bridge_test.css"></head>
<body><div id="out">start</div><script src="JS/bridge_test.js"></script></body></html>)";

constexpr char kStyle[] = "body { background-color: rgb(1, 2, 3); }";

// kinds passes a small int, a negative, a value past the 32-bit range, a fraction, a bool, a
// string with a quote, newline, script end tag and line separator, and null. The handlers reply
// with one value of each kind.
constexpr char kScript[] = R"JS(
var tolvane = external;
function run() {
  var r = {};
  r.scale = tolvane.show(440, 300);
  tolvane.kinds(1, -5, 2147483648, 1.5, true, "t\u00ebxt\"\n</script>\u2028", null);
  r.flag = tolvane.flag();
  r.real = tolvane.real();
  r.int = tolvane.int();
  r.float = tolvane.float();
  r.json = JSON.parse(tolvane.json());
  r.nothing = typeof tolvane.nothing();
  r.broken = typeof tolvane.broken();
  try { tolvane.nosuch(1); r.unknown = 'no throw'; } catch (e) { r.unknown = (e instanceof TypeError) ? 'threw' : 'other'; }
  r.background = getComputedStyle(document.body).backgroundColor;
  tolvane.close();
  tolvane.report(JSON.stringify(r));
}
function echo(a, b, c, d, e) { tolvane.echoed(a, b, c, d, typeof e); }
function leave() {
  location.href = 'http://127.0.0.1:8123/elsewhere.html';
  setTimeout(function () { tolvane.stayed(location.href); }, 300);
}
window.onload = run;
)JS";

// Runs while the page is parsed, so every load, including one in a new web process, reports its
// visibilityState.
constexpr char kReloadPage[] = R"(<!DOCTYPE html><html><body><script>
external.show(440, 300);
external.loaded(document.visibilityState);
</script></body></html>)";

// Reads three of the program's own files, far apart in its table.
constexpr char kResidencyPage[] = R"(<!DOCTYPE html><html><body>
<img src="UI_IMG/background.png"><img src="UI_IMG/onboarding_2.png"><script src="JS_LIB/core.min.js"></script>
<script>window.onload = function () { external.loaded(document.visibilityState); };</script></body></html>)";

// Each size is sizeof minus 1, which leaves out the literal's terminating NUL.
const std::array<resources::Resource, 5> kTestPages = {{
    {"HTML/bridge_test.html", reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1},
    {"CSS/bridge_test.css", reinterpret_cast<const unsigned char*>(kStyle), sizeof kStyle - 1},
    {"JS/bridge_test.js", reinterpret_cast<const unsigned char*>(kScript), sizeof kScript - 1},
    {"HTML/reload_test.html", reinterpret_cast<const unsigned char*>(kReloadPage), sizeof kReloadPage - 1},
    {"HTML/residency_test.html", reinterpret_cast<const unsigned char*>(kResidencyPage), sizeof kResidencyPage - 1},
}};

// Holds quotes, a backslash, line breaks, a script end tag, a comment opener, both Unicode line
// separators, non-ASCII text and a character outside the Basic Multilingual Plane, all of which
// must survive being passed into script.
const std::wstring kHostile = L"q\"uote\\ 'single' new\nline\r </script><!-- \u2028\u2029 \u00fc \U0001F600 end";

class BridgePage : public WebViewController {
public:
    // The controller is named by its page file, and each handler name matches a call on external
    // in the script.
    BridgePage() : WebViewController(L"bridge_test.html") {
        registerHandler(L"kinds", &BridgePage::onKinds);
        registerHandler(L"flag", &BridgePage::onFlag);
        registerHandler(L"real", &BridgePage::onReal);
        registerHandler(L"int", &BridgePage::onInt);
        registerHandler(L"float", &BridgePage::onFloat);
        registerHandler(L"json", &BridgePage::onJson);
        registerHandler(L"nothing", &BridgePage::onNothing);
        registerHandler(L"broken", &BridgePage::onBroken);
        registerHandler(L"report", &BridgePage::onReport);
        registerHandler(L"echoed", &BridgePage::onEchoed);
        registerHandler(L"stayed", &BridgePage::onStayed);
    }

    // Stores the arguments as they arrive, last first.
    void onKinds(const Arguments& args, Variant&) { kinds = args; }
    void onFlag(const Arguments&, Variant& result) { result = Variant::flag(true); }
    void onReal(const Arguments&, Variant& result) { result = Variant::r8(2.5); }
    void onInt(const Arguments&, Variant& result) { result = Variant::integer(42); }
    void onFloat(const Arguments&, Variant& result) { result = Variant::r4(1.25f); }
    // The script parses this text with JSON.parse, so the umlaut must arrive intact.
    void onJson(const Arguments&, Variant& result) { result = Variant::text(L"{\"a\":[1,2],\"b\":\"\u00fc\"}"); }
    // Leaves the result unset, which the page sees as undefined.
    void onNothing(const Arguments&, Variant&) {}
    void onBroken(const Arguments&, Variant&) { throw std::runtime_error("broken handler"); }
    // Runs after the page has called close, so it records whether the window is still visible,
    // along with its size and position, before it calls back into the page.
    void onReport(const Arguments& args, Variant&) {
        report = utf8Argument(args, 0).value_or("");
        visibleAfterClose = window()->isVisible();
        gtk_window_get_size(window()->gtkWindow(), &size[0], &size[1]);
        gtk_window_get_position(window()->gtkWindow(), &position[0], &position[1]);
        // The name is not an identifier, so this call must be refused and logged as a warning.
        callScript("echo(1);tolvane.report", {Variant::i4(1)});
        std::vector<Variant> values = {Variant::text(kHostile), Variant::i4(-7), Variant::flag(true),
                                       Variant::ui4(4000000000u), Variant()};
        callScript("echo", values);
        // The test expects callScript to leave values reversed in place: the empty Variant is now
        // first and the hostile text last.
        reversedInPlace = values.front() == Variant() && values.back() == Variant::text(kHostile);
    }
    void onEchoed(const Arguments& args, Variant&) {
        echoed = args;
        std::vector<Variant> none;
        // leave starts navigating to an http address and reports location.href 300 ms later
        // through stayed.
        callScript(L"leave", none);
    }
    void onStayed(const Arguments& args, Variant&) {
        stayedAt = utf8Argument(args, 0).value_or("");
        // Code 5 is what run() returns, and the test asserts it to know that every step ran.
        MessageQueue::main().post(windowId(), WM_CLOSE, 5);
    }

    Arguments kinds;
    Arguments echoed;
    std::string report;
    std::string stayedAt;
    // These start at the opposite of the expected values, so a report that never runs fails the
    // checks.
    bool visibleAfterClose = true;
    bool reversedInPlace = false;
    int size[2] = {0, 0};
    int position[2] = {0, 0};
};

// Ends its web process after its first load, hidden as a popover minimized to the tray.
class ReloadPage : public WebViewController {
public:
    ReloadPage() : WebViewController(L"reload_test.html") { registerHandler(L"loaded", &ReloadPage::onLoaded); }

    // The first load hides the window and schedules the web process's end. The second load, in a
    // new process, closes with code 7.
    void onLoaded(const Arguments& args, Variant&) {
        states.push_back(utf8Argument(args, 0).value_or(""));
        windowVisible.push_back(window()->isVisible());
        if (states.size() == 1) {
            // Hidden before the process ends, so the second load must find the window still
            // hidden, as the popover would be in the tray.
            window()->hide();
            WebKitWebView* view = webView();
            // After this call returns to the page: the process answers it first.
            g_idle_add(+[](gpointer v) -> gboolean {
                webkit_web_view_terminate_web_process(static_cast<WebKitWebView*>(v));
                return G_SOURCE_REMOVE;
            }, view);
        } else {
            MessageQueue::main().post(windowId(), WM_CLOSE, 7);
        }
    }

    std::vector<std::string> states;
    std::vector<bool> windowVisible;
};

// Closes its window once the page and what it reads are loaded.
class ResidencyPage : public WebViewController {
public:
    ResidencyPage() : WebViewController(L"residency_test.html") {
        registerHandler(L"loaded", &ResidencyPage::onLoaded);
    }
    void onLoaded(const Arguments&, Variant&) { MessageQueue::main().post(windowId(), WM_CLOSE, 7); }
};

// Pages of the compiled-in table's data that this process has mapped (the present bit of
// /proc/self/pagemap, readable by the process itself).
std::size_t residentTablePages() {
    // first and last bound the span of every resource that has data.
    std::uintptr_t first = UINTPTR_MAX, last = 0;
    for (const resources::Resource& resource : resources::allResources()) {
        if (!resource.data || resource.size == 0) continue;
        first = std::min(first, reinterpret_cast<std::uintptr_t>(resource.data));
        last = std::max(last, reinterpret_cast<std::uintptr_t>(resource.data) + resource.size);
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    // SIZE_MAX makes the caller's check for zero fail if pagemap cannot be read.
    if (fd < 0) return SIZE_MAX;
    std::size_t present = 0;
    // Rounds first up and last down, so only pages lying wholly inside the span are counted; with
    // 4096-byte pages, first 5000 and last 20000 give pages 2 and 3.
    for (std::uintptr_t at = (first + page - 1) / page; at < last / page; ++at) {
        std::uint64_t entry = 0;
        // pagemap holds one 8-byte entry per virtual page, indexed by page number; a short read
        // ends the count.
        if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(at * sizeof entry)) != sizeof entry) break;
        // Bit 63 of the entry is the present bit.
        present += (entry >> 63) & 1;
    }
    ::close(fd);
    return present;
}

class WebViewGuiTest : public gui_testing::GuiTest {
protected:
    static void SetUpTestSuite() {
        GuiTest::SetUpTestSuite();
        // The static initializer runs addResourceTable once, even if SetUpTestSuite runs again.
        static const bool added = (resources::addResourceTable(kTestPages), true);
        (void)added;
    }
};

TEST_F(WebViewGuiTest, PageCallsTheBridgeAndNativeCallsThePage) {
    testing_support::LogCapture log;
    BridgePage page;
    // Only onStayed posts 5, the last step of the chain.
    const std::uint32_t result = page.run();
    ASSERT_EQ(result, 5u) << "the page did not finish";

    // Arguments arrive last first, each of its kind.
    ASSERT_EQ(page.kinds.size(), 7u);
    // null was the last argument, so it arrives first and is empty.
    EXPECT_TRUE(page.kinds[0].isEmpty());
    EXPECT_EQ(page.kinds[1], Variant::text(L"t\u00ebxt\"\n</script>\u2028"));
    EXPECT_EQ(page.kinds[2], Variant::flag(true));
    EXPECT_EQ(page.kinds[3], Variant::r8(1.5));
    // 2147483648 does not fit in 32 bits, so it arrives as a double, while 1 and -5 arrive as i4.
    EXPECT_EQ(page.kinds[4], Variant::r8(2147483648.0));
    EXPECT_EQ(page.kinds[5], Variant::i4(-5));
    EXPECT_EQ(page.kinds[6], Variant::i4(1));

    const auto report = nlohmann::json::parse(page.report);
    // The value show returned to the page is the controller's scale.
    EXPECT_FLOAT_EQ(report["scale"].get<float>(), page.scale());
    EXPECT_EQ(report["flag"], true);
    EXPECT_EQ(report["real"], 2.5);
    EXPECT_EQ(report["int"], 42);
    EXPECT_EQ(report["float"], 1.25);
    EXPECT_EQ(report["json"], nlohmann::json::parse(R"({"a":[1,2],"b":"ü"})"));
    EXPECT_EQ(report["nothing"], "undefined");
    EXPECT_EQ(report["broken"], "undefined");
    EXPECT_EQ(report["unknown"], "threw");
    EXPECT_EQ(report["background"], "rgb(1, 2, 3)");  // relative link served from the table
    EXPECT_FALSE(page.visibleAfterClose);             // "close" hides; the loop went on

    // "show" placed the window above the bottom of the primary screen's work area, 10 px from the right.
    const Rect screen = *primaryMonitorRect();
    const Rect work = *primaryWorkArea();
    // The expected size is the requested size times the scale, truncated; a scale of 1.5 gives 660
    // by 450.
    const int w = static_cast<int>(440 * page.scale());
    const int h = static_cast<int>(300 * page.scale());
    EXPECT_EQ(page.size[0], w);
    EXPECT_EQ(page.size[1], h);
    EXPECT_EQ(page.position[0], screen.right - w - 10);
    // y is the screen's bottom minus the height minus both reserved bands; with a screen of 0 to
    // 1080, a work area of 0 to 1040 and h 450, y is 590.
    EXPECT_EQ(page.position[1], screen.bottom - h - ((work.top - screen.top) + (screen.bottom - work.bottom)));

    // Values from native code reach the page intact; a name that is no identifier was refused.
    EXPECT_TRUE(page.reversedInPlace);
    ASSERT_EQ(page.echoed.size(), 5u);
    EXPECT_EQ(page.echoed[4], Variant::text(kHostile));
    EXPECT_EQ(page.echoed[3], Variant::i4(-7));
    EXPECT_EQ(page.echoed[2], Variant::flag(true));
    EXPECT_EQ(page.echoed[1], Variant::r8(4000000000.0));
    // The empty Variant reached echo as undefined, so typeof sent back the text "undefined".
    EXPECT_EQ(page.echoed[0], Variant::text(L"undefined"));

    // Navigation away from the program's pages was refused.
    EXPECT_EQ(page.stayedAt.rfind("res:///", 0), 0u) << page.stayedAt;
    EXPECT_NE(page.stayedAt.find("/bridge_test.html"), std::string::npos);
    EXPECT_TRUE(log.contains(platform::log::Severity::warning, "http://127.0.0.1:8123/elsewhere.html"));
    EXPECT_TRUE(log.contains(platform::log::Severity::warning, "echo(1);tolvane.report"));
    EXPECT_TRUE(log.contains(platform::log::Severity::error, "broken handler"));
    // Once run has returned after the close, the controller reports no window id.
    EXPECT_EQ(page.windowId(), 0u);
}

// The web process ends: the page is loaded again in a new one, the window stays as it was, and
// the end is logged with its reason.
TEST_F(WebViewGuiTest, PageIsLoadedAgainWhenItsWebProcessEnds) {
    testing_support::LogCapture log;
    ReloadPage page;
    // Only the second load posts 7, so any other code means the page was not loaded again.
    ASSERT_EQ(page.run(), 7u) << "the page was not loaded again";
    ASSERT_EQ(page.states.size(), 2u);
    // Visible at the first load, and still hidden at the load in the new process.
    EXPECT_EQ(page.windowVisible, (std::vector<bool>{true, false}));
    EXPECT_EQ(page.states[1], "hidden");
    EXPECT_TRUE(log.contains(platform::log::Severity::warning,
                             "The web process of reload_test.html ended (the program ended it)"));
}

// Once the engine has read the program's own files, none of the table's pages stay mapped: not
// those of the files read, nor their neighbours that reading them mapped too.
TEST_F(WebViewGuiTest, TheTablesPagesAreGivenBackOnceItsFilesAreRead) {
    // Code 7 comes only from the page's onload, after the images and script have been read.
    ResidencyPage page;
    ASSERT_EQ(page.run(), 7u);
    // The engine lets go of the last file a little after the page has it.
    std::size_t resident = residentTablePages();
    // Polls for up to 5000 ms and keeps the last count, so a failure shows how many pages stayed.
    waitFor([&] { return (resident = residentTablePages()) == 0; }, 5000);
    EXPECT_EQ(resident, 0u);
}

// A view that is not a controller's gets neither pages nor bridge answers from the scheme.
TEST_F(WebViewGuiTest, ViewsOfNoControllerAreRefused) {
    // The view uses the scheme's web context directly, without any controller that knows it.
    testing_support::LogCapture log;
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", PageScheme::instance().context(), nullptr)));
    bool failed = false;
    // Sets the flag when the load fails; returning TRUE stops any further handlers.
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer done) -> gboolean {
                         *static_cast<bool*>(done) = true;
                         return TRUE;
                     }),
                     &failed);
    // The same address a controller would load, so only the view's ownership differs.
    const std::string page = pageAddress(utils::GetModulePath().string(), "bridge_test.html");
    webkit_web_view_load_uri(view, page.c_str());
    EXPECT_TRUE(waitFor([&] { return failed; }));
    EXPECT_TRUE(log.contains(platform::log::Severity::warning, "unknown view"));
    // Disconnected first, so the handler cannot write to failed after the test returns.
    g_signal_handlers_disconnect_by_data(view, &failed);
    gtk_widget_destroy(GTK_WIDGET(view));
    // Releases the reference taken by g_object_ref_sink.
    g_object_unref(view);
}

}  // namespace
