#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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

// The permission bits of a file or folder (a failed stat is a test failure).
unsigned modeOf(const std::filesystem::path& path);

// The sandbox fixture: every test gets its own folder.
class SandboxTest : public ::testing::Test {
protected:
    TempDir sandbox;
};

}  // namespace testing_support
