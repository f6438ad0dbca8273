#include "tests/support/XServer.h"

#include "tests/support/Deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Waits for the child to end, at most `timeout`; whether it did.
bool reaped(pid_t pid, std::chrono::milliseconds timeout) {
    return testing_support::waitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) != 0; }, timeout,
                                      std::chrono::milliseconds(5));
}

}  // namespace

XServer::XServer() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Above the standard streams, which the child replaces.
    const int writeEnd = fcntl(ready[1], F_DUPFD_CLOEXEC, 3);
    close(ready[1]);
    ready[1] = writeEnd;
    if (writeEnd < 0) {
        close(ready[0]);
        throw std::runtime_error("pipe");
    }
    const std::string fdText = std::to_string(writeEnd);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        close(ready[0]);
        close(ready[1]);
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        // Ends with the thread that started it, even one that crashed; a terminated server removes
        // its lock file, so the display number is free again.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // It keeps none of the test's descriptors: a pipe that another child watches for its end
        // (as GTestDBus's watcher does) or the test's output must close when the test ends.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // Xvfb writes its display number here once it accepts clients.
        fcntl(ready[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    // A loaded machine can take seconds; a server that failed closes the pipe at once.
    Deadline started(std::chrono::seconds(30));
    while (pollUntil(wait, started) > 0) {
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(ready[0]);
    if (number.empty()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
}

XServer::~XServer() {
    kill(pid_, SIGTERM);
    if (!reaped(pid_, std::chrono::seconds(3))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testing_support
