#pragma once

#include <cstdint>
#include <string>

namespace app::data {

// A backend post kept in the store until its outcome is final (table Outbox).
struct OutboxPost {
    enum class State : std::int32_t {
        Pending = 0,  // to be sent
        // Kept only by earlier programs; the start removes them.
        Sending = 1,  // a post on its way, sent without a key
        Unknown = 2,  // a post sent without a key or an answer; never sent again
        Refused = 3,  // the backend answered that it does not take it
    };

    std::int64_t ID = 0;
    std::string Kind;
    std::uint32_t UserId = 0;
    std::string Payload;  // JSON text of the request's values
    // Sent with every attempt, so that the backend applies the post once however often it arrives.
    std::string IdempotencyKey;
    State PostState = State::Pending;
};

}  // namespace app::data
