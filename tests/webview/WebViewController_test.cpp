/*
 * Tests how WebViewController dispatches calls from the page. Handlers registered by name get ids
 * in order of first registration, after the base class's own names. A call arrives as a name and a
 * JSON argument list and answers with a JSON result. The tests also cover failures (unknown names,
 * bad JSON, throwing handlers), the keyboard target as the newest live controller, the browser
 * version lookup, and calling script when no page is loaded. Recorder is a subclass whose handlers
 * record and echo what they receive.
 */
#include "webview/WebViewController.h"

#include "tests/support/LogCapture.h"
#include "utils/System.h"
#include "webview/BrowserVersion.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace webview;

namespace {

class Recorder : public WebViewController {
  public:
    Recorder() : WebViewController(L"test.html") {
        // Registering a name that is already taken does not replace its handler. "close" keeps the
        // base's handler, and the second "record" keeps onRecord, as the ids and the "0" answer
        // below show.
        registerHandler(L"close", &Recorder::onOther);  // the base's name keeps the base's handler
        registerHandler(L"record", &Recorder::onRecord);
        registerHandler(L"fail", &Recorder::onFail);
        registerHandler(L"record", &Recorder::onOther);
        registerHandler(L"answer", &Recorder::onAnswer);
    }
    void onRecord(const Arguments& args, Variant& result) {
        seen = args;
        // Answering with the argument count shows how many arguments arrived.
        result = Variant::integer(static_cast<int>(args.size()));
    }
    void onOther(const Arguments&, Variant& result) { result = Variant::text(L"other"); }
    void onFail(const Arguments&, Variant&) { throw std::runtime_error("handler broke"); }
    void onAnswer(const Arguments& args, Variant& result) {
        // Only a text argument at index 0 produces a result; any other kind leaves result empty,
        // so the call answers "".
        if (auto text = utf8Argument(args, 0)) result = Variant::textUtf8("{\"got\":\"" + *text + "\"}");
    }
    Arguments seen;
};

TEST(WebViewControllerTest, DispatchIdsFollowTheOrderOfFirstRegistration) {
    Recorder page;
    // The base registers show, close and dragWindow first, at 100000 to 100002. The subclass's new
    // names follow from 100003, and duplicates take no id, so there are six handlers.
    EXPECT_EQ(page.getIdOfName(L"show"), 100000);
    EXPECT_EQ(page.getIdOfName(L"close"), 100001);
    EXPECT_EQ(page.getIdOfName(L"dragWindow"), 100002);
    EXPECT_EQ(page.getIdOfName(L"record"), 100003);
    EXPECT_EQ(page.getIdOfName(L"fail"), 100004);
    EXPECT_EQ(page.getIdOfName(L"answer"), 100005);
    EXPECT_EQ(page.handlerCount(), 6u);
    // Name lookup is case-sensitive.
    EXPECT_EQ(page.getIdOfName(L"Record"), std::nullopt);
    EXPECT_EQ(page.getIdOfName(L"missing"), std::nullopt);

    // "close" without a window only hides nothing: the base handler, so no result.
    EXPECT_EQ(page.answerCall("close", "[]"), "");
    // "record" still reaches onRecord despite its later registration with onOther.
    EXPECT_EQ(page.answerCall("record", "[]"), "0");
}

TEST(WebViewControllerTest, CallsReachHandlersWithArgumentsLastFirst) {
    Recorder page;
    // The three arguments arrive reversed, with the last JSON element at index 0.
    EXPECT_EQ(page.answerCall("record", R"([1, "two", false])"), "3");
    ASSERT_EQ(page.seen.size(), 3u);
    EXPECT_EQ(page.seen[0], Variant::flag(false));
    EXPECT_EQ(page.seen[1], Variant::text(L"two"));
    EXPECT_EQ(page.seen[2], Variant::i4(1));
    // The handler's text is itself JSON, yet it goes back quoted as a string.
    EXPECT_EQ(page.answerCall("answer", R"(["x"])"), R"("{\"got\":\"x\"}")");
    EXPECT_EQ(page.answerCall("answer", "[3]"), "");  // argument of another kind: no result
}

TEST(WebViewControllerTest, UnknownNamesBrowserEventsAndBadArgumentsFail) {
    Recorder page;
    // nullopt marks a failed call (unknown name, unparsable arguments), unlike "", which is a
    // handled call with no result.
    EXPECT_EQ(page.answerCall("missing", "[]"), std::nullopt);
    EXPECT_EQ(page.answerCall("record", "not json"), std::nullopt);
    Variant result;
    // Ids below the dispatch range, such as 259, and ids past the registered ones are refused,
    // while 100003 is "record".
    EXPECT_FALSE(page.invoke(259, {}, result));  // a browser event
    EXPECT_FALSE(page.invoke(100099, {}, result));
    EXPECT_TRUE(page.invoke(100003, {}, result));
}

TEST(WebViewControllerTest, FailingHandlerIsLoggedAndAnswersNothing) {
    testing_support::LogCapture log;
    Recorder page;
    // The handler's exception is caught and logged at error severity with its message, and the
    // call answers "" instead of failing.
    EXPECT_EQ(page.answerCall("fail", "[]"), "");
    EXPECT_TRUE(log.contains(platform::log::Severity::error, "handler broke"));
}

TEST(WebViewControllerTest, KeyboardTargetIsTheNewestLiveController) {
    // Each constructed controller becomes the target. When one is destroyed, the target returns to
    // the newest controller still alive, whatever the order of destruction.
    EXPECT_EQ(WebViewController::keyboardTarget(), nullptr);
    auto first = std::make_unique<Recorder>();
    EXPECT_EQ(WebViewController::keyboardTarget(), first.get());
    {
        Recorder second;
        EXPECT_EQ(WebViewController::keyboardTarget(), &second);
    }
    EXPECT_EQ(WebViewController::keyboardTarget(), first.get());
    auto third = std::make_unique<Recorder>();
    first.reset();  // the older one goes first: the target stays on the live one
    EXPECT_EQ(WebViewController::keyboardTarget(), third.get());
    third.reset();
    EXPECT_EQ(WebViewController::keyboardTarget(), nullptr);
}

TEST(WebViewControllerTest, BrowserVersionIsWhereTheSystemVersionLookupFindsIt) {
    Recorder page;
    EXPECT_FALSE(browserVersion().empty());
    EXPECT_EQ(utils::getIEVersion(), browserVersion());
}

TEST(WebViewControllerTest, CallScriptWithoutAPageIsDropped) {
    testing_support::LogCapture log;
    // What reaches GLib's log (a call into a web view that is not there would).
    static int glibMessages = 0;
    glibMessages = 0;
    const GLogFunc previous = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++glibMessages; }, nullptr);
    Recorder page;
    std::vector<Variant> args = {Variant::i4(1), Variant::text(L"two")};
    // With no page loaded, both the narrow-name and the wide-name overloads return an empty
    // variant.
    EXPECT_TRUE(page.callScript("f", args).isEmpty());
    EXPECT_TRUE(page.callScript(L"g", args).isEmpty());
    // Nothing was prepared for a page: the caller's arguments stay in their order, nothing is logged.
    EXPECT_EQ(args, (std::vector<Variant>{Variant::i4(1), Variant::text(L"two")}));
    EXPECT_EQ(log.count(), 0u);
    // The previous handler is restored before the count is checked, so later tests log as usual.
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(glibMessages, 0);
}

}  // namespace
