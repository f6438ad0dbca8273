/*
 * Checks the logging module against its own rules. It covers how a function signature from
 * `__PRETTY_FUNCTION__` is cut down to a qualified name, and how the file sink behaves: it is
 * created lazily, its lines follow a fixed format, it rolls over at a size limit, it keeps
 * owner-only permissions, and it writes paths below `HOME` as `~`. It also covers the default
 * severity threshold. Each file test calls `initFile` before logging and `flush` before reading
 * the file. `LogFileTest::TearDown` puts the sink and the threshold back, so no test leaks its
 * settings into the next.
 */
#include "platform/log/Log.h"
#include "platform/env/Environment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>

namespace {

using platform::log::Severity;
using testing_support::LogCapture;
using testing_support::readFile;

namespace sample {
struct Widget {
    // The expected name of a static member has neither the return type nor the parameter list of
    // the pretty signature.
    static std::string_view staticName() { return platform::log::qualifiedName(__PRETTY_FUNCTION__); }
    std::string_view constName() const { return platform::log::qualifiedName(__PRETTY_FUNCTION__); }
    template <typename T>
    std::vector<std::pair<int, T>> templated(T) {
        return {{0, T{}}};
    }
    std::string_view lambdaName() {
        // The lambda's own pretty name names the lambda inside `lambdaName`; the test expects the
        // enclosing member's name, so the lambda part must be cut off.
        auto f = [] { return platform::log::qualifiedName(__PRETTY_FUNCTION__); };
        return f();
    }
};
}  // namespace sample

// Literal GCC-style signatures. Each shows one rule: the return type and parameters are dropped, a
// destructor keeps its `~`, a `[with ...]` tail goes but a class's `<D>` stays, a `::<lambda()>`
// suffix goes, explicit call template arguments such as `<int>` go, and `operator()` keeps its
// parentheses.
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
        // Streaming the input signature into the failure message tells which row failed.
        EXPECT_EQ(platform::log::parseQualifiedName(c.pretty), c.expected) << c.pretty;
    }
}

// The same parsing applied to real signatures of this test binary; GCC names the anonymous
// namespace `{anonymous}`.
TEST(QualifiedName, RealFunctionsAtCompileTime) {
    EXPECT_EQ(sample::Widget::staticName(), "{anonymous}::sample::Widget::staticName");
    EXPECT_EQ(sample::Widget{}.constName(), "{anonymous}::sample::Widget::constName");
    EXPECT_EQ(sample::Widget{}.lambdaName(), "{anonymous}::sample::Widget::lambdaName");
}

class LogFileTest : public testing_support::SandboxTest {
protected:
    // Resetting to an empty path and the default threshold keeps one test's file and severity from
    // reaching the next.
    void TearDown() override {
        platform::log::initFile({});
        platform::log::setMaxSeverity(Severity::warning);
    }
};

TEST_F(LogFileTest, FileIsCreatedOnlyByTheFirstWrittenRecord) {
    const auto file = sandbox / "log.txt";
    platform::log::initFile(file);
    // Info, debug and verbose are below the default threshold, so none of them may create the
    // file.
    LOG_INFO << "not written";
    LOG_DEBUG << "not written either";
    LOG_VERBOSE << "nor this";
    EXPECT_FALSE(std::filesystem::exists(file));

    LOG_WARNING << "first warning " << 42;
    // Flushing makes sure the warning has reached the disk before the file is checked.
    platform::log::flush();
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_NE(text.find("first warning 42"), std::string::npos);
}

TEST_F(LogFileTest, LineReadsLikeThePlogTextFormat) {
    const auto file = sandbox / "log.txt";
    platform::log::initFile(file);
    // The wide string must reach the file as UTF-8, as the regex below expects.
    LOG_ERROR << "Failed to do it: " << std::wstring(L"w\u00e9de");
    LOG_FATAL << "fatal";
    LOG_WARNING << "warn";
    platform::log::flush();
    const std::string text = readFile(file);
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR \[\d+\] \[\{anonymous\}::LogFileTest_LineReadsLikeThePlogTextFormat_Test::TestBody@\d+\] Failed to do it: w\xC3\xA9de\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    EXPECT_NE(text.find(" FATAL ["), std::string::npos);
    // `WARN` is padded with a second space, so it takes as many columns as `ERROR` and `FATAL`.
    EXPECT_NE(text.find(" WARN  ["), std::string::npos);
}

TEST_F(LogFileTest, RollsOverAtTheSizeAndKeepsTwelveFiles) {
    const auto file = sandbox / "log.txt";
    // A 1 MiB limit per file, with twelve files kept.
    platform::log::initFile(file, 1048576, 12);
    const std::string payload(4000, 'x');
    // About 30 MiB: well past twelve files' worth.
    for (int i = 0; i < 8000; ++i) LOG_WARNING << payload;
    platform::log::flush();

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
        ++files;
        // No file may grow past the limit, so a record that would cross it goes to a fresh file.
        EXPECT_LE(std::filesystem::file_size(entry.path()), 1048576u) << entry.path();
    }
    EXPECT_EQ(files, 12u);
    EXPECT_TRUE(std::filesystem::exists(sandbox / "log.txt"));
    // The rolled files are named `log.1.txt` to `log.11.txt` beside `log.txt`; the oldest past
    // that count is removed.
    EXPECT_TRUE(std::filesystem::exists(sandbox / "log.11.txt"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "log.12.txt"));
}

TEST_F(LogFileTest, EmptyPathWritesNowhere) {
    platform::log::initFile({});
    LogCapture capture;
    LOG_ERROR << "still seen by listeners";
    // An empty path turns off only the file sink; listeners such as `LogCapture` still receive the
    // record.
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
    // The blocker must stay a plain file, and neither record may throw or replace it.
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

TEST_F(LogFileTest, EveryFileIsReadableByTheUserOnly) {
    // A file from an earlier version, readable by others.
    const auto file = sandbox.write("log.txt", "old line\n");
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    // About 100 records of 200 bytes against a 4096-byte limit force several rollovers, of which
    // three files remain.
    platform::log::initFile(file, 4096, 3);
    for (int i = 0; i < 100; ++i) LOG_WARNING << std::string(200, 'x');
    platform::log::flush();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
        ++files;
        // Even the file that existed before with mode 0644 ends up at 0600, as do the files made
        // by rolling over.
        EXPECT_EQ(std::filesystem::status(entry.path()).permissions(), std::filesystem::perms(0600))
            << entry.path();
    }
    EXPECT_EQ(files, 3u);
}

// Records go with crash reports: paths below the home folder leave the user's name out.
TEST_F(LogFileTest, PathsBelowTheHomeFolderAreWrittenFromTilde) {
    const char* before = std::getenv("HOME");
    // The old `HOME` is kept so it can be put back at the end, or unset if it was absent.
    const std::string saved = before ? before : "";
    platform::env::set({{"HOME", "/home/orbelin-test/"}});
    const auto file = sandbox / "log.txt";
    platform::log::initFile(file);
    LogCapture capture;
    struct Case {
        std::string message;
        std::string written;
    };
    // The home path is matched as a whole path segment, and its trailing slash is not needed:
    // `home is /home/orbelin-test,` becomes `home is ~,`. A longer user name and a path that only
    // contains the home path further in are left as they are.
    const Case cases[] = {
        {"Failed to write /home/orbelin-test/.config/orbelin/registry.json",
         "Failed to write ~/.config/orbelin/registry.json"},
        {"Unable to open \"/home/orbelin-test/.local/share/Orbelin/config.dat\" file",
         "Unable to open \"~/.local/share/Orbelin/config.dat\" file"},
        {"home is /home/orbelin-test, data /home/orbelin-test/d", "home is ~, data ~/d"},
        {"another user: /home/orbelin-tester/x", "another user: /home/orbelin-tester/x"},
        {"not the home: /srv/home/orbelin-test/x", "not the home: /srv/home/orbelin-test/x"},
    };
    for (const auto& c : cases) LOG_ERROR << c.message;
    // A `std::filesystem::path` and a wide string are rewritten too, not only narrow text.
    LOG_ERROR << std::filesystem::path("/home/orbelin-test/crashdumps");
    LOG_ERROR << std::wstring(L"/home/orbelin-test/\u00c5");
    platform::log::flush();
    const std::string text = readFile(file);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NE(text.find("] " + cases[i].written + "\n"), std::string::npos) << cases[i].written;
        // Listeners get the rewritten message as well, not only the file.
        EXPECT_EQ(entries[i].message, cases[i].written);
    }
    EXPECT_NE(text.find("] ~/crashdumps\n"), std::string::npos);
    EXPECT_NE(text.find("] ~/\xC3\x85\n"), std::string::npos);
    // Only the path that is not below the home folder keeps the name.
    EXPECT_EQ(text.find("/home/orbelin-test/"), text.rfind("/srv/home/orbelin-test/x") + 4);
    // And it must be the only occurrence in the file.
    EXPECT_EQ(text.find("/home/orbelin-test/"), text.rfind("/home/orbelin-test/"));

    // The sink is cleared before `HOME` is restored, so no later record is rewritten against the
    // test's home.
    platform::log::initFile({});
    if (before)
        platform::env::set({{"HOME", saved.c_str()}});
    else
        platform::env::unset("HOME");
}

// Runs without the fixture and so relies on the default threshold being warning.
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
    // The recorded function is the qualified name of the enclosing `TestBody`, with its parameter
    // list removed.
    EXPECT_EQ(entries[0].function, "{anonymous}::LogThreshold_OnlyWarningAndMoreSevereAreWritten_Test::TestBody");
}

}  // namespace
