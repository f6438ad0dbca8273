// Files and replies beyond what the program reads: it starts, sets them aside or refuses them, says
// so in its log and goes on.
#include "tests/e2e/Launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

class BoundedInputsTest : public ::testing::Test {
  protected:
    void TearDown() override { home.showLog(HasFailure()); }

    std::string logText() const {
        const auto log = home.find("log.txt");
        return log.empty() ? std::string() : testing_support::readFile(log);
    }
    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

    // The FIFOs set aside from the named file in its folder.
    std::size_t fifosSetAside(const std::filesystem::path& file) const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0 &&
                entry.symlink_status().type() == std::filesystem::file_type::fifo)
                ++count;
        return count;
    }

    e2e::Home home;
    e2e::Backend backend;
};

// The highest resident memory of a process so far (VmHWM), in kB.
long peakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A UBJSON array of `size` bytes typed as objects, whose elements are all empty: one byte each
// ('}'), the smallest value the format has that the reader builds.
std::string emptyObjects(std::size_t size) {
    constexpr std::size_t kHeader = 9;  // '[' '$' '{' '#' 'l' and a 32-bit count
    const std::size_t count = size - kHeader;
    std::string bytes = "[${#l";
    for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((count >> shift) & 0xFF);
    bytes.append(count, '}');
    return bytes;
}

// A settings file at its bound of bytes made of the smallest values (some GiB once built) costs the
// start little: it is set aside, the first page comes, and the start's peak memory stays near a
// clean start's, read in the same run.
TEST_F(BoundedInputsTest, ASettingsFileOfTheSmallestValuesCostsTheStartLittle) {
    const auto firstPage = [&](const char* name) {
        const auto started = std::chrono::steady_clock::now();
        e2e::Program program(home);
        EXPECT_TRUE(program.waitShown("onboarding.html", 60s)) << program.windows().dump();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const long peakKb = peakResidentKb(program.pid());
        std::printf("%s: first page after %.2f s, peak %ld MiB\n", name, seconds, peakKb / 1024);
        program.signal(SIGTERM);
        EXPECT_TRUE(program.wait(20s).has_value());
        return peakKb;
    };
    const long clean = firstPage("clean start");
    const auto settings = home.dataDir() / "Orbelin" / "config.dat";
    std::filesystem::remove_all(home.dataDir() / "Orbelin");
    std::filesystem::create_directories(settings.parent_path());
    {
        std::ofstream out(settings, std::ios::binary);
        out << emptyObjects(16 * 1024 * 1024);
    }
    const long bounded = firstPage("16 MiB of empty objects");
    EXPECT_LT(bounded - clean, 256 * 1024) << "kB";
    EXPECT_TRUE(logged("Failed to load settings: UBJSON of more than 4096 values"));
    EXPECT_TRUE(logged("config.dat could not be read, moved to"));
}

// A FIFO at the settings' and at the registry store's path would hold the start in open() for ever;
// a feed of 349,374 unclosed levels would end it on the stack when the tree is freed. The program
// starts afresh, sets both FIFOs aside, refuses the feed, shows its popover and quits as usual.
TEST_F(BoundedInputsTest, FifosAtTheSettingsAndRegistryPathsAndADeepFeedStillShowThePopover) {
    const auto settings = home.dataDir() / "Orbelin" / "config.dat";
    const auto registry = home.registryDir() / "registry.json";
    testing_support::makeFifo(settings);
    testing_support::makeFifo(registry);
    const std::string feed = "/orbelin/windows/appcast.xml";
    backend.script({{"route", feed},
                    {"status", 200},
                    {"contentType", "application/rss+xml"},
                    {"body", "<a>"},
                    {"repeat", 349374}});

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
    ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();

    EXPECT_TRUE(e2e::waitUntil([&] { return logged("Failed to read the update feed: "); }, 30s, 100ms));
    EXPECT_FALSE(backend.requests(feed).empty());
    EXPECT_TRUE(logged("the feed is nested deeper than 256 levels"));
    EXPECT_TRUE(e2e::waitUntil([&] { return fifosSetAside(registry) == 1; }, 30s, 100ms));
    EXPECT_EQ(fifosSetAside(settings), 1u);
    EXPECT_TRUE(logged("config.dat\" is a FIFO, not a regular file"));
    EXPECT_TRUE(logged("registry.json is a FIFO, not a regular file, moved to"));
    EXPECT_TRUE(std::filesystem::is_regular_file(registry));
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(program.pageShown("popover.html"));
    program.screenshot("bounded-inputs-popover");

    ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin")) << program.windows().dump();
    EXPECT_EQ(program.wait(20s), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(settings));
}

// A folder or a FIFO where the database goes gets the error box at once, not after the store's
// minute of retries; it is left as it is.
TEST_F(BoundedInputsTest, AFolderOrAFifoAtTheDatabasePathGetsTheErrorBoxAtOnce) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        const auto database = home.dataDir() / "Orbelin" / "data.db";
        std::filesystem::remove_all(database);
        if (fifo)
            testing_support::makeFifo(database);
        else
            std::filesystem::create_directories(database);
        e2e::Program program(home);
        // Well below the minute the store's session would retry the open.
        EXPECT_TRUE(program.waitShown("errorbox.html", 30s)) << program.windows().dump();
        EXPECT_TRUE(logged(std::string("The database is ") + (fifo ? "a FIFO" : "a folder") +
                           ", not a regular file"));
        EXPECT_EQ(program.command("focus-out errorbox.html"), "ok");
        EXPECT_EQ(program.wait(20s), 255);
        EXPECT_EQ(std::filesystem::symlink_status(database).type(),
                  fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::directory);
    }
}

}  // namespace
