/*
 * Helpers for tests that touch the file system: a self-removing temporary folder, reading and
 * writing files below it, FIFOs, sparse files, and a bounded runner that frees work stuck opening
 * a FIFO. TempDir makes its folder with mkdtemp at construction and removes it recursively at
 * destruction, with errors kept in an error_code there. Names given to write and read are joined
 * below the folder.
 */
#include "tests/support/Sandbox.h"

#include "tests/support/Deadline.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelin-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern sits in a mutable
    // string that then becomes path_.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner read, write and execute to every entry first lets remove_all descend into
        // and delete from folders a test made read-only; failures land in ec instead of raising.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view content) const {
    const auto target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return target;
}

std::string TempDir::read(std::string_view name) const { return readFile(path_ / name); }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::filesystem::path makeFifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
    return path;
}

void expectNoBlockOn(const std::filesystem::path& fifo, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    const auto finished = [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (waitUntil(finished, std::chrono::seconds(10), std::chrono::milliseconds(10))) return done.get();
    ADD_FAILURE() << "blocked on " << fifo;
    // Each open that waits is let go in turn, a bounded number of times.
    for (int round = 0;
         round < 100 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++round) {
        // Opening the write end without blocking completes a reader's waiting open, and closing it
        // at once gives that reader end of file; with no reader waiting the open fails and nothing
        // happens. At most 100 rounds of 100 ms, about ten seconds.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    // Waits for the work to end and rethrows whatever it threw.
    done.get();
}

std::filesystem::path makeSparseFile(const std::filesystem::path& path, std::uint64_t size,
                                     std::string_view head) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    std::filesystem::resize_file(path, size);
    return path;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type; after a failed
    // stat the zeroed info gives 0.
    return info.st_mode & 07777;
}

}  // namespace testing_support
