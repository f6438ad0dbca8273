#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh temporary folder for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file below the folder, creating parents.
    std::filesystem::path write(std::string_view name, std::string_view content) const;
    std::string read(std::string_view name) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);

// A FIFO at the path (parents created); raises when it can't be made.
std::filesystem::path makeFifo(const std::filesystem::path& path);
// Runs `work` in a thread of its own and waits for it, bounded: work that blocks opening the FIFO at
// `fifo` fails the case and is let go (the FIFO's other end opened and closed), so the case ends.
void expectNoBlockOn(const std::filesystem::path& fifo, const std::function<void()>& work);
// A file of `size` bytes that begins with `head` and holds nothing on disk after it (parents created).
std::filesystem::path makeSparseFile(const std::filesystem::path& path, std::uint64_t size,
                                     std::string_view head = {});

// The permission bits of a file or folder (a failed stat is a test failure).
unsigned modeOf(const std::filesystem::path& path);

// The sandbox fixture: every test gets its own folder.
class SandboxTest : public ::testing::Test {
protected:
    TempDir sandbox;
};

}  // namespace testing_support
