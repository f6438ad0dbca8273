/*
 * Tests the channel through which a second start asks the running instance to show itself. The
 * channel listens on a Unix socket in a folder, answers "shown" to each request, and hands the
 * request's activation token, or an empty one, to a callback on the GLib main context. Because of
 * this, every request is made from a second thread while the test thread turns the main context,
 * as the program's loop would. The tests cover token checks, socket permissions, cleanup and
 * replacement of a stale socket, and refusal of other users.
 */
#include "common/InstanceChannel.h"

#include "tests/support/Sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using common::InstanceChannel;

constexpr wchar_t kName[] = L"{0A1B2C3D-0000-4000-8000-00000000C0DE}";

class InstanceChannelTest : public testing_support::SandboxTest {
  protected:
    // Runs `asker` on another thread while this one serves the main context, as the program's
    // loop does.
    void serveWhile(const std::function<void()>& asker) {
        // Atomic, because the asker thread sets it and the test thread reads it.
        std::atomic<bool> done{false};
        std::thread thread([&] {
            asker();
            done = true;
        });
        // The 5-second deadline stops the loop if no answer comes; join still waits for the asker
        // to return.
        const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!done && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
        thread.join();
    }
    bool ask(const std::string& token = {}) {
        bool confirmed = false;
        serveWhile([&] { confirmed = InstanceChannel::requestShow(sandbox.path(), kName, token); });
        return confirmed;
    }
    // A peer that writes `bytes` as its request and then reads the answer to its end.
    std::string askRaw(const std::string& bytes) {
        std::string answer;
        serveWhile([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Connects directly to the channel's socket path, copying the terminating null, so
            // requests that requestShow would never send can be tried.
            const std::string path = InstanceChannel::socketPath(sandbox.path(), kName).string();
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                if (!bytes.empty()) {
                    // MSG_NOSIGNAL turns a closed peer into a send error rather than SIGPIPE.
                    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
                }
                char buffer[64];
                // Reads until the channel closes its end, so the answer holds everything it sent.
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    answer.append(buffer, std::size_t(n));
            }
            ::close(fd);
        });
        return answer;
    }
};

// The asking start's activation token reaches the running instance as it was sent; a request of
// any other form (an earlier version's, which sends nothing) is still answered, with no token.
TEST_F(InstanceChannelTest, TheActivationTokenOfTheRequestIsHandedOnWhenItIsOne) {
    std::vector<std::string> tokens;
    InstanceChannel channel(sandbox.path(), kName,
                            [&](const std::string& token) { tokens.push_back(token); });
    ASSERT_TRUE(channel.isListening());
    EXPECT_TRUE(ask("launcher-4711_TIME123456"));
    EXPECT_TRUE(ask());
    EXPECT_TRUE(ask("two words"));  // not a token: the request goes without one
    // Each request calls the callback exactly once; requests without a valid token pass an empty
    // string.
    EXPECT_EQ(tokens, (std::vector<std::string>{"launcher-4711_TIME123456", "", ""}));
    struct Case {
        const char* name;
        std::string request;
        std::string token;
    };
    // A token is one line of printable ASCII without spaces, at most 255 characters, ended by a
    // newline; any other request is still answered "shown", with an empty token.
    const Case cases[] = {
        {"a token", "0f3c-9a_b.c:d\n", "0f3c-9a_b.c:d"},
        {"nothing (an earlier version)", "", ""},
        {"an empty line", "\n", ""},
        {"a space", "a b\n", ""},
        {"a control character", "ab\x01\n", ""},
        {"a byte above ASCII", "ab\xc3\xa9\n", ""},
        {"no end of line", "abc", ""},
        {"too long", std::string(256, 'a') + "\n", ""},
        {"the longest", std::string(255, 'a') + "\n", std::string(255, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tokens.clear();
        EXPECT_EQ(askRaw(c.request), "shown\n");
        EXPECT_EQ(tokens, std::vector<std::string>{c.token});
    }
    EXPECT_TRUE(InstanceChannel::isActivationToken("x"));
    EXPECT_FALSE(InstanceChannel::isActivationToken(""));
}

TEST_F(InstanceChannelTest, ARequestReachesTheHolderOnItsMainContext) {
    int requests = 0;
    const std::thread::id main = std::this_thread::get_id();
    InstanceChannel channel(sandbox.path(), kName, [&](const std::string&) {
        // The callback must run on the thread that turns the main context, never on the asker's
        // thread.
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
    // The socket is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(InstanceChannelTest, NobodyListeningIsNoConfirmationAndAnEndedHoldersSocketIsReplaced) {
    // With no listener the request is not confirmed, and it returns without hanging.
    EXPECT_FALSE(InstanceChannel::requestShow(sandbox.path(), kName));
    {
        InstanceChannel ended(sandbox.path(), kName, [](const std::string&) {});
    }
    // Destroying a channel removes its socket file.
    EXPECT_FALSE(std::filesystem::exists(InstanceChannel::socketPath(sandbox.path(), kName)));
    // A socket left by a holder that was killed.
    sandbox.write("stale", "");
    // A regular file left at the socket path is replaced by a new channel instead of blocking it.
    std::filesystem::rename(sandbox / "stale", InstanceChannel::socketPath(sandbox.path(), kName));
    int requests = 0;
    InstanceChannel channel(sandbox.path(), kName, [&](const std::string&) { ++requests; });
    ASSERT_TRUE(channel.isListening());
    EXPECT_TRUE(ask());
    EXPECT_EQ(requests, 1);
}

// Only the user who runs the program can ask it for anything: another user's request is refused
// even where the folder would let it connect.
TEST_F(InstanceChannelTest, AnotherUsersRequestIsRefused) {
    // Switching to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
    // The folder and the socket are opened to everyone, so only the channel's own check of the
    // peer's user can refuse the request.
    std::filesystem::permissions(sandbox.path(), std::filesystem::perms::all);
    int requests = 0;
    InstanceChannel channel(sandbox.path(), kName, [&](const std::string&) { ++requests; });
    ASSERT_TRUE(channel.isListening());
    std::filesystem::permissions(InstanceChannel::socketPath(sandbox.path(), kName),
                                 std::filesystem::perms::all);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child exits 3 if it cannot switch user, 1 if the request was confirmed and 0 if it
        // was not.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(InstanceChannel::requestShow(sandbox.path(), kName) ? 1 : 0);
    }
    int status = -1;
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    bool ended = false;
    // The parent keeps turning the main context while it waits, so the channel can handle the
    // child's connection; after 5 seconds the child is killed.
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
