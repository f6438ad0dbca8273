#pragma once
// The script bridge: the object a page reaches as `window.external`.
// Names resolve to dispatch ids; ids from 100000 belong to handlers, lower ids (browser events)
// are not answered. Main thread only.

#include "webview/Variant.h"

#include <cstdint>
#include <optional>
#include <string>

namespace webview {

class EventSink {
public:
    static constexpr std::int32_t kFirstDispatchId = 100000;

    virtual ~EventSink() = default;

    // The id of a name (exact, case-sensitive); nothing for a name never registered.
    virtual std::optional<std::int32_t> getIdOfName(const std::wstring& name) const = 0;
    // False for ids below 100000 and for ids without a handler; else the handler ran.
    bool invoke(std::int32_t dispid, const Arguments& args, Variant& result);
    // Runs the handler of the id; false when there is none.
    virtual bool invokeHandler(std::int32_t dispid, const Arguments& args, Variant& result) = 0;

    // A page call as the bridge address receives it: the name and the JSON array of the
    // arguments. The result's JSON ("" for none), or nothing when the name is unknown or the
    // arguments are not a JSON array (the call then fails in the page). A failing handler is
    // logged and answers no result.
    std::optional<std::string> answerCall(const std::string& nameUtf8, const std::string& argumentsJson);
};

}  // namespace webview
