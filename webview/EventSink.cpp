/*
 * Turns a page's call into a handler run. The name is widened and resolved through the subclass's
 * id table, the JSON arguments are parsed, and invoke runs the handler; its result is returned as
 * JSON.
 */
#include "webview/EventSink.h"

#include "platform/log/Log.h"
#include "utils/Text.h"

#include <exception>

namespace webview {

bool EventSink::invoke(std::int32_t dispid, const Arguments& args, Variant& result) {
    if (dispid < kFirstDispatchId) return false;
    return invokeHandler(dispid, args, result);
}

std::optional<std::string> EventSink::answerCall(const std::string& nameUtf8,
                                                 const std::string& argumentsJson) {
    const std::optional<std::int32_t> dispid = getIdOfName(utils::toWide(nameUtf8));
    if (!dispid) return std::nullopt;
    const std::optional<Arguments> args = argumentsFromJson(argumentsJson);
    if (!args) {
        LOG_WARNING << "Failed to read the arguments of page call " << nameUtf8;
        return std::nullopt;
    }
    Variant result;
    try {
        // An id below kFirstDispatchId, or one without a handler, is answered like an unknown
        // name.
        if (!invoke(*dispid, *args, result)) return std::nullopt;
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to handle page call " << nameUtf8 << ": " << e.what();
        // A handler that throws answers an empty result, which the page sees as undefined rather
        // than as a missing method.
        return std::string();
    }
    return resultToJson(result);
}

}  // namespace webview
