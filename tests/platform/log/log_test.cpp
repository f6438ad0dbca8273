#include "platform/log/Log.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using platform::log::Severity;
using testing_support::LogCapture;
using testing_support::readFile;

namespace sample {
struct Widget {
    static std::string_view staticName() { return platform::log::qualifiedName(__PRETTY_FUNCTION__); }
    std::string_view constName() const { return platform::log::qualifiedName(__PRETTY_FUNCTION__); }
    template <typename T>
    std::vector<std::pair<int, T>> templated(T) {
        return {{0, T{}}};
    }
    std::string_view lambdaName() {
        auto f = [] { return platform::log::qualifiedName(__PRETTY_FUNCTION__); };
        return f();
    }
};
}  // namespace sample

TEST(QualifiedName, TableOfSignatures) {
    struct Case {
        std::string_view pretty;
        std::string_view expected;
    };
    constexpr Case cases[] = {
        {"bool utils::registry::RegKey::exist(const std::wstring&) const", "utils::registry::RegKey::exist"},
        {"int main()", "main"},
        {"utils::registry::RegKey::~RegKey()", "utils::registry::RegKey::~RegKey"},
        {"std::vector<std::basic_string<char> > utils::split(const std::string&, const std::string&)",
         "utils::split"},
        {"void common::Stopwatch<D>::start() [with D = std::chrono::duration<long int>]",
         "common::Stopwatch<D>::start"},
        {"app::Foo::bar(int)::<lambda()>", "app::Foo::bar"},
        {"void app::X::run<int>(int)", "app::X::run"},
        {"void app::X::operator()()", "app::X::operator()"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::log::parseQualifiedName(c.pretty), c.expected) << c.pretty;
    }
}

TEST(QualifiedName, RealFunctionsAtCompileTime) {
    EXPECT_EQ(sample::Widget::staticName(), "{anonymous}::sample::Widget::staticName");
    EXPECT_EQ(sample::Widget{}.constName(), "{anonymous}::sample::Widget::constName");
    EXPECT_EQ(sample::Widget{}.lambdaName(), "{anonymous}::sample::Widget::lambdaName");
}

class LogFileTest : public testing_support::SandboxTest {
protected:
    void TearDown() override {
        platform::log::initFile({});
        platform::log::setMaxSeverity(Severity::warning);
    }
};

TEST_F(LogFileTest, FileIsCreatedOnlyByTheFirstWrittenRecord) {
    const auto file = sandbox / "log.txt";
    platform::log::initFile(file);
    LOG_INFO << "not written";
    LOG_DEBUG << "not written either";
    LOG_VERBOSE << "nor this";
    EXPECT_FALSE(std::filesystem::exists(file));

    LOG_WARNING << "first warning " << 42;
    platform::log::flush();
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_NE(text.find("first warning 42"), std::string::npos);
}

TEST_F(LogFileTest, LineReadsLikeThePlogTextFormat) {
    const auto file = sandbox / "log.txt";
    platform::log::initFile(file);
    LOG_ERROR << "Failed to do it: " << std::wstring(L"w\u00e9de");
    LOG_FATAL << "fatal";
    LOG_WARNING << "warn";
    platform::log::flush();
    const std::string text = readFile(file);
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR \[\d+\] \[\{anonymous\}::LogFileTest_LineReadsLikeThePlogTextFormat_Test::TestBody@\d+\] Failed to do it: w\xC3\xA9de\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    EXPECT_NE(text.find(" FATAL ["), std::string::npos);
    EXPECT_NE(text.find(" WARN  ["), std::string::npos);
}

TEST_F(LogFileTest, RollsOverAtTheSizeAndKeepsTwelveFiles) {
    const auto file = sandbox / "log.txt";
    platform::log::initFile(file, 1048576, 12);
    const std::string payload(4000, 'x');
    // About 30 MiB: well past twelve files' worth.
    for (int i = 0; i < 8000; ++i) LOG_WARNING << payload;
    platform::log::flush();

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
        ++files;
        EXPECT_LE(std::filesystem::file_size(entry.path()), 1048576u) << entry.path();
    }
    EXPECT_EQ(files, 12u);
    EXPECT_TRUE(std::filesystem::exists(sandbox / "log.txt"));
    EXPECT_TRUE(std::filesystem::exists(sandbox / "log.11.txt"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "log.12.txt"));
}

TEST_F(LogFileTest, EmptyPathWritesNowhere) {
    platform::log::initFile({});
    LogCapture capture;
    LOG_ERROR << "still seen by listeners";
    EXPECT_TRUE(capture.contains(Severity::error, "still seen by listeners"));
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path()));
}

TEST_F(LogFileTest, UnwritableFolderDropsRecordsSilently) {
    // The parent is a plain file, so the log file cannot be made.
    const auto blocker = sandbox.write("blocker", "");
    platform::log::initFile(blocker / "log.txt");
    LOG_ERROR << "dropped";
    LOG_ERROR << "dropped again";
    platform::log::flush();
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

TEST(LogThreshold, OnlyWarningAndMoreSevereAreWritten) {
    LogCapture capture;
    LOG_VERBOSE << "v";
    LOG_DEBUG << "d";
    LOG_INFO << "i";
    LOG_WARNING << "w";
    LOG_ERROR << "e";
    LOG_FATAL << "f";
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].severity, Severity::warning);
    EXPECT_EQ(entries[1].severity, Severity::error);
    EXPECT_EQ(entries[2].severity, Severity::fatal);
    EXPECT_EQ(entries[0].function, "{anonymous}::LogThreshold_OnlyWarningAndMoreSevereAreWritten_Test::TestBody");
}

}  // namespace
