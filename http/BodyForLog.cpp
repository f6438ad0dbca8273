#include "http/BodyForLog.h"

namespace http {

std::string bodyForLog(std::string_view body, std::size_t limit) {
    bool cut = false;
    if (body.size() > limit) {
        std::size_t end = limit;
        // Step back over continuation bytes so the cut falls between two characters.
        while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
        body = body.substr(0, end);
        cut = true;
    }
    std::string out;
    out.reserve(body.size() + 3);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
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
