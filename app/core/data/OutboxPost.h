#pragma once

#include <cstdint>
#include <string>

namespace app::data {

// A backend post kept in the store until its outcome is known (table Outbox).
struct OutboxPost {
    enum class State : std::int32_t {
        Pending = 0,  // to be sent
        Sending = 1,  // handed to the sender: the request may be on its way
        Unknown = 2,  // sent without an answer; never sent again, so it is never applied twice
        Refused = 3,  // the backend answered that it does not take it
    };

    std::int64_t ID = 0;
    std::string Kind;
    std::uint32_t UserId = 0;
    std::string Payload;  // JSON text of the request's values
    State PostState = State::Pending;
};

}  // namespace app::data
