/*
 * Checks that event types map to their names, with any value outside 0 to 3 named Unknown, and
 * that an Event keeps its own copies of name and data, so changes to the caller's string or to a
 * returned copy of the data leave it as it was.
 */
#include "telemetry/Event.h"

#include <gtest/gtest.h>

using telemetry::Event;
using telemetry::EventType;

TEST(EventType, Names) {
    const struct {
        std::int32_t value;
        const char* name;
    } cases[] = {{0, "Info"},    {1, "Error"},   {2, "Action"},  {3, "Warning"},
                 {4, "Unknown"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(telemetry::eventTypeName(static_cast<EventType>(c.value)), c.name);
    }
}

TEST(Event, KeepsItsOwnCopies) {
    std::string name = "FirstRun";
    Event event(EventType::Action, name, nlohmann::json{{"a", 1}});
    name = "changed";
    EXPECT_EQ(event.getName(), "FirstRun");
    EXPECT_EQ(event.getTypeName(), "Action");
    nlohmann::json data = event.getData();
    data["a"] = 2;
    EXPECT_EQ(event.getData(), (nlohmann::json{{"a", 1}}));
    EXPECT_TRUE(Event(EventType::Info, "x", nullptr).getData().is_null());
}
