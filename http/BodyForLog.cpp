/*
 * Cuts an over-long body to a whole-character prefix of at most limit bytes, replaces each line
 * break with one blank, and marks a cut body with a trailing ellipsis.
 */
#include "http/BodyForLog.h"

#include "platform/text/Utf8.h"

namespace http {

std::string bodyForLog(std::string_view body, std::size_t limit) {
    bool cut = false;
    if (body.size() > limit) {
        body = body.substr(0, platform::text::prefixWithin(body, limit));
        cut = true;
    }
    std::string out;
    out.reserve(body.size() + 3);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one break, e.g. "a\r\nb\nc" becomes "a b c".
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    return out;
}

}  // namespace http
