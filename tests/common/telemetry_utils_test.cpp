/*
 * Tests the helpers behind telemetry ids and stamps: the hex SHA-256 digest, the session id built
 * from an anon id and the current time, and that the seconds and milliseconds clocks agree with
 * the system clock.
 */
#include "common/TelemetryUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

TEST(TelemetryUtils, Sha256KnownVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", ""},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("\0a", 2), "022a6979e6dab7aa5ae4c3e5e45f7e977112a7e63593820dbec1ec738a24f93c"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        // Only the first ten bytes label a case, so the 1000-byte input stays readable in the
        // trace.
        SCOPED_TRACE(c.input.substr(0, 10));
        EXPECT_EQ(common::sha256Hex(c.input), c.digest);
    }
}

TEST(TelemetryUtils, SessionId) {
    const struct {
        const char* anonId;
        const char* prefix;
    } cases[] = {{"", "xxxx"}, {"abcd", "xxxx"}, {"abcde", "abcd"}, {"0123456789", "0123"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anonId);
        const std::int64_t before = common::unixTimeSeconds();
        const std::string id = common::makeSessionId(c.anonId);
        const std::int64_t after = common::unixTimeSeconds();
        ASSERT_TRUE(std::regex_match(id, std::regex("....[0-9]+"))) << id;
        EXPECT_EQ(id.substr(0, 4), c.prefix);
        const std::int64_t stamp = std::stoll(id.substr(4));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
}

TEST(TelemetryUtils, ClocksAgree) {
    using namespace std::chrono;
    const std::int64_t ms = common::unixTimeMilliseconds();
    const std::int64_t s = common::unixTimeSeconds();
    const std::int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(ms, now);
    EXPECT_GE(ms, now - 1000);
    // Seconds are read after milliseconds, so at a second boundary they may be one ahead of ms /
    // 1000, but never behind.
    EXPECT_LE(ms / 1000, s);
    EXPECT_LE(s - ms / 1000, 1);
}
