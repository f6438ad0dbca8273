#include "platform/crashreport/Envelope.h"

#include <gtest/gtest.h>

namespace {

using platform::crashreport::Dsn;

// A header line whose member "deep" holds arrays nested so that the header is `depth` levels deep.
std::string headerWithNesting(std::size_t depth) {
    const std::size_t arrays = depth - 1;
    return R"({"event_id": "e", "dsn": "https://a@h/1", "deep": )" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}\n{\"type\": \"event\", \"length\": 2}\n{}\n";
}

// The header is read within the readers' nesting bound: the stack never holds the library's
// recursion for a deeper one.
TEST(EnvelopeHeader, IsReadWithinTheNestingBound) {
    const auto atBound = platform::crashreport::envelopeHeader(headerWithNesting(256));
    ASSERT_TRUE(atBound.has_value());
    EXPECT_EQ((*atBound)["dsn"], "https://a@h/1");
    EXPECT_FALSE(platform::crashreport::envelopeHeader(headerWithNesting(257)).has_value());
    EXPECT_FALSE(platform::crashreport::envelopeHeader(headerWithNesting(300000)).has_value());
}

TEST(Dsn, EnvelopeAddressAndKey) {
    struct Case {
        const char* dsn;
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"https://abc@o1.ingest.example.net/42", "https://o1.ingest.example.net/api/42/envelope/", "abc"},
        {"https://abc:secret@127.0.0.1:8443/7", "https://127.0.0.1:8443/api/7/envelope/", "abc"},
        {"https://abc@host.example/prefix/path/3/", "https://host.example/prefix/path/api/3/envelope/", "abc"},
    };
    for (const Case& c : cases) {
        const auto dsn = Dsn::parse(c.dsn);
        ASSERT_TRUE(dsn.has_value()) << c.dsn;
        EXPECT_EQ(dsn->envelopeUrl, c.url);
        EXPECT_EQ(dsn->key, c.key);
        EXPECT_NE(dsn->authHeader().find(std::string("sentry_key=") + c.key), std::string::npos);
        EXPECT_EQ(dsn->authHeader().find("secret"), std::string::npos);
    }
}

TEST(Dsn, RefusesWhatCannotBeSentSafely) {
    for (const char* text : {"", "not a dsn", "http://abc@host.example/42", "https://host.example/42",
                             "https://abc@host.example/", "https://abc@host.example/notanumber",
                             "file://abc@/etc/42"})
        EXPECT_FALSE(Dsn::parse(text).has_value()) << text;
}

TEST(CrashReportConversion, AReportWithoutAddressOrIdIsRefused) {
    EXPECT_FALSE(platform::crashreport::crashReportToEnvelope("signal=11\n").has_value());
    EXPECT_FALSE(platform::crashreport::crashReportToEnvelope("dsn=https://a@h/1\nsignal=11\n").has_value());
    EXPECT_TRUE(platform::crashreport::crashReportToEnvelope("dsn=https://a@h/1\nevent_id=x\n").has_value());
}

}  // namespace
