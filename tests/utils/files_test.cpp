/*
 * Tests the file helpers in a fresh sandbox folder per case: reads and writes keep every byte,
 * failures raise with the quoted path or are logged, appends read old contents only up to a size
 * bound and never from a FIFO, binary writes replace the file whole without leaving a temporary
 * behind, new files get mode 0600 while old ones keep theirs, and timestamps come out in UTC. The
 * fixture adds descriptor counting, a sandbox listing and a way to turn a raised runtime_error
 * into its text.
 */
#include "utils/Files.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace {

using platform::log::Severity;
using testing_support::LogCapture;
using testing_support::readFile;
namespace fs = std::filesystem;
using namespace std::string_literals;

class FilesTest : public testing_support::SandboxTest {
protected:
    static std::size_t openDescriptors() {
        // The iterator holds a descriptor of its own while counting, so only the difference
        // between two calls means anything.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(sandbox.path())) result.push_back(entry.path().filename());
        return result;
    }
    static std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::runtime_error& error) {
            // An empty string means nothing was raised, so comparing against an expected message
            // fails visibly when the call succeeds.
            return error.what();
        }
        return {};
    }
};

TEST_F(FilesTest, ReadsEveryByteUnchanged) {
    // The s suffix keeps the embedded NUL; a plain literal would stop at \0 and leave the bytes
    // after it untested.
    const std::string bytes = "line\r\nnext\n\0\xff end"s;
    const auto path = sandbox.write("data.bin", bytes);
    EXPECT_EQ(bytes, utils::readFileContent(path));
    EXPECT_EQ("", utils::readFileContent(sandbox.write("empty", "")));
}

TEST_F(FilesTest, MissingFileRaisesWithThePath) {
    const auto path = sandbox / "caf\xc3\xa9.json";
    EXPECT_EQ("Unable to open \"" + path.string() + "\" file", errorOf([&] { utils::readFileContent(path); }));
}

TEST_F(FilesTest, AppendingKeepsEveryByteUnchanged) {
    const std::string bytes = "line\r\nnext\n\0\xff end"s;
    const auto path = sandbox.write("data.bin", bytes);
    utils::writeTextFile(path, "+", std::ios::out | std::ios::app);
    EXPECT_EQ(bytes + "+", readFile(path));
    const auto empty = sandbox.write("empty", "");
    utils::writeTextFile(empty, "+", std::ios::out | std::ios::app);
    EXPECT_EQ("+", readFile(empty));
    // Nothing there yet: the text alone.
    utils::writeTextFile(sandbox / "fresh", "+", std::ios::out | std::ios::app);
    EXPECT_EQ("+", readFile(sandbox / "fresh"));
}

// The old contents are read whole within a bound, and what is no regular file is never read nor
// waited on: the write raises and leaves it as it was.
TEST_F(FilesTest, AppendingReadsTheOldContentsWithinTheBound) {
    const auto sized = [&](const char* name, std::uint64_t size) {
        const auto path = sandbox.write(name, "");
        fs::resize_file(path, size);
        return path;
    };
    // A file of exactly kMaxReadFileBytes is still read and appended to, so the bound is inclusive
    // and the size becomes the bound plus one.
    const auto atBound = sized("at-bound.json", utils::kMaxReadFileBytes);
    utils::writeTextFile(atBound, "+", std::ios::out | std::ios::app);
    EXPECT_EQ(fs::file_size(atBound), utils::kMaxReadFileBytes + 1);

    const auto beyond = sized("beyond.json", utils::kMaxReadFileBytes + 1);
    // One byte more is refused, naming 16777217 bytes against the bound of 16777216, and the file
    // keeps its size.
    EXPECT_EQ("Unable to open \"" + beyond.string() + "\" file, which has 16777217 bytes, more than 16777216",
              errorOf([&] { utils::writeTextFile(beyond, "+", std::ios::out | std::ios::app); }));
    EXPECT_EQ(fs::file_size(beyond), utils::kMaxReadFileBytes + 1);

    const auto fifo = sandbox / "fifo.json";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ("Unable to open \"" + fifo.string() + "\" file, which is a FIFO, not a regular file",
              errorOf([&] { utils::writeTextFile(fifo, "+", std::ios::out | std::ios::app); }));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(FilesTest, MissingFolderRaisesWithThePath) {
    EXPECT_EQ("Unable to open \"" + (sandbox / "no/such.txt").string() + "\" file",
              errorOf([&] { utils::writeTextFile(sandbox / "no/such.txt", "x"); }));
}

TEST_F(FilesTest, BinaryWriteReplacesTheFileWhole) {
    const auto path = sandbox.write("config.dat", "old contents that are longer");
    const std::vector<std::uint8_t> bytes = {0x5B, 0x00, 0x0D, 0x0A, 0xFF};
    ASSERT_TRUE(utils::writeBinaryFile(path, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), readFile(path));
    EXPECT_EQ(std::vector<std::string>{"config.dat"}, names());  // no temporary file left
}

TEST_F(FilesTest, NewFilesAreTheUsersOnlyAndOldFilesKeepTheirMode) {
    const auto fresh = sandbox / "fresh.json";
    utils::writeTextFile(fresh, "{}\n");
    struct stat info {};
    ASSERT_EQ(0, ::stat(fresh.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    const auto shared = sandbox.write("shared.txt", "a");
    ::chmod(shared.c_str(), 0644);
    ASSERT_TRUE(utils::writeBinaryFile(shared, "b"));
    ASSERT_EQ(0, ::stat(shared.c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777);
}

TEST_F(FilesTest, FailedBinaryWriteIsLoggedAndLeavesNothing) {
    LogCapture log;
    EXPECT_FALSE(utils::writeBinaryFile(sandbox / "missing" / "file.bin", "x"));
    // The missing folder makes the write fail, reported by returning false plus an error-level log
    // entry rather than by raising.
    EXPECT_TRUE(log.contains(Severity::error, "Unable to write"));
    // A folder in the way: the rename fails and the temporary file goes.
    fs::create_directories(sandbox / "taken" / "inner");
    EXPECT_FALSE(utils::writeBinaryFile(sandbox / "taken", "x"));
    // Only the folder is left in the sandbox, so the temporary file written beside the target was
    // removed when the rename failed.
    EXPECT_EQ(std::vector<std::string>{"taken"}, names());
}

TEST_F(FilesTest, TextWriteStoresTheTextAndAppends) {
    const auto path = sandbox / "log.txt";
    utils::writeTextFile(path, "first\n");
    utils::writeTextFile(path, "second\n", std::ios::out | std::ios::app);
    EXPECT_EQ("first\nsecond\n", readFile(path));
    utils::writeTextFile(path, "only\n", std::ios::out | std::ios::trunc);
    EXPECT_EQ("only\n", readFile(path));
}

TEST_F(FilesTest, TimestampIsUtcCreationTime) {
    const auto path = sandbox.write("program", "x");
    // Counted before and after two lookups to show the timestamp read leaves no descriptor open.
    const std::size_t before = openDescriptors();
    const std::string first = utils::getFileTimestamp(path);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"))) << first;
    // A second call returns the same text, so the time comes from the file and not from the clock.
    EXPECT_EQ(first, utils::getFileTimestamp(path));
    EXPECT_EQ(before, openDescriptors());
    // Near now, in UTC.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char expected[8];
    std::strftime(expected, sizeof expected, "%Y-", &utc);
    EXPECT_EQ(0u, first.rfind(expected, 0));

    EXPECT_EQ("", utils::getFileTimestamp(sandbox / "missing"));
    EXPECT_EQ("", utils::getFileTimestamp(sandbox.path()));
}

TEST_F(FilesTest, TimestampFallsBackToTheLastChangeInUtc) {
    // A file system without birth times answers the modification time; set one far away to see
    // that the time is not converted to local time. Only visible where there is no birth time.
    const auto path = sandbox.write("old", "x");
    // 946684800 is midnight UTC at the start of 2000 in Unix seconds; adding 3600 + 60 + 1 gives
    // one hour, one minute and one second later. UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {946684800 + 3600 + 60 + 1, 0}};  // 2000-01-01T01:01:01Z
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    struct statx info {};
    ASSERT_EQ(0, ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info));
    // statx sets STATX_BTIME in stx_mask only when the file system supplied a birth time; with
    // one, the helper answers that instead and the fallback cannot be seen.
    if ((info.stx_mask & STATX_BTIME) != 0) GTEST_SKIP() << "this file system keeps birth times";
    EXPECT_EQ("2000-01-01T01:01:01", utils::getFileTimestamp(path));
}

}  // namespace
