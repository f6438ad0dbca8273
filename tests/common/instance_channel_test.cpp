#include "common/InstanceChannel.h"

#include "tests/support/Sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using common::InstanceChannel;

constexpr wchar_t kName[] = L"{0A1B2C3D-0000-4000-8000-00000000C0DE}";

class InstanceChannelTest : public testing_support::SandboxTest {
  protected:
    // Asks from another thread while this one serves the main context, as the program's loop does.
    bool ask() {
        std::atomic<bool> done{false};
        bool confirmed = false;
        std::thread asker([&] {
            confirmed = InstanceChannel::requestShow(sandbox.path(), kName);
            done = true;
        });
        const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
        asker.join();
        return confirmed;
    }
};

TEST_F(InstanceChannelTest, ARequestReachesTheHolderOnItsMainContext) {
    int requests = 0;
    const std::thread::id main = std::this_thread::get_id();
    InstanceChannel channel(sandbox.path(), kName, [&] {
        EXPECT_EQ(std::this_thread::get_id(), main);
        ++requests;
    });
    ASSERT_TRUE(channel.isListening());
    EXPECT_TRUE(ask());
    EXPECT_TRUE(ask());
    EXPECT_EQ(requests, 2);

    struct stat info {};
    ASSERT_EQ(::stat(InstanceChannel::socketPath(sandbox.path(), kName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InstanceChannelTest, NobodyListeningIsNoConfirmationAndAnEndedHoldersSocketIsReplaced) {
    EXPECT_FALSE(InstanceChannel::requestShow(sandbox.path(), kName));
    {
        InstanceChannel ended(sandbox.path(), kName, [] {});
    }
    EXPECT_FALSE(std::filesystem::exists(InstanceChannel::socketPath(sandbox.path(), kName)));
    // A socket left by a holder that was killed.
    sandbox.write("stale", "");
    std::filesystem::rename(sandbox / "stale", InstanceChannel::socketPath(sandbox.path(), kName));
    int requests = 0;
    InstanceChannel channel(sandbox.path(), kName, [&] { ++requests; });
    ASSERT_TRUE(channel.isListening());
    EXPECT_TRUE(ask());
    EXPECT_EQ(requests, 1);
}

// Only the user who runs the program can ask it for anything: another user's request is refused
// even where the folder would let it connect.
TEST_F(InstanceChannelTest, AnotherUsersRequestIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
    std::filesystem::permissions(sandbox.path(), std::filesystem::perms::all);
    int requests = 0;
    InstanceChannel channel(sandbox.path(), kName, [&] { ++requests; });
    ASSERT_TRUE(channel.isListening());
    std::filesystem::permissions(InstanceChannel::socketPath(sandbox.path(), kName),
                                 std::filesystem::perms::all);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(InstanceChannel::requestShow(sandbox.path(), kName) ? 1 : 0);
    }
    int status = -1;
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, FALSE);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // not confirmed
    EXPECT_EQ(requests, 0);
}

}  // namespace
