/*
 * Checks where writeIconFile puts a tray icon and how removeIconFile clears it, with
 * XDG_RUNTIME_DIR pointed into the sandbox by SetUp and restored or unset by TearDown. The icon
 * lands in <runtime>/<name>/icon.png inside a folder of mode 0700. With no runtime folder it goes
 * into the given fallback folder, and with neither it yields an empty path. Removal deletes the
 * file and an emptied runtime folder but keeps other files of the fallback folder.
 */
#include "platform/tray/IconFile.h"
#include "platform/env/Environment.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace {

using platform::tray::writeIconFile;
namespace fs = std::filesystem;

class IconFileTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        // Keeps the old value so that TearDown can put it back; an unset variable stays unset.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
        platform::env::set({{"XDG_RUNTIME_DIR", (sandbox.path() / "run").c_str()}});
    }
    void TearDown() override {
        if (saved)
            platform::env::set({{"XDG_RUNTIME_DIR", saved->c_str()}});
        else
            platform::env::unset("XDG_RUNTIME_DIR");
    }
    // Empty when XDG_RUNTIME_DIR was not set at SetUp.
    std::optional<std::string> saved;
};

TEST_F(IconFileTest, WrittenInARuntimeFolderOfTheUserOnly) {
    const auto icon = writeIconFile("PNG bytes", "orbelin", sandbox.path() / "data");
    EXPECT_EQ(fs::path(icon), sandbox.path() / "run" / "orbelin" / "icon.png");
    EXPECT_EQ(testing_support::readFile(icon), "PNG bytes");
    struct stat info {};
    ASSERT_EQ(::stat((sandbox.path() / "run" / "orbelin").c_str(), &info), 0);
    // Only the permission bits are compared: 0700, readable and writable by the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Whether to rewrite is decided by size alone. "other" has five bytes like "first", so the file
// keeps "first"; "longer image" differs in size and replaces it.
TEST_F(IconFileTest, RewrittenOnlyWhenTheSizeDiffers) {
    const auto icon = writeIconFile("first", "orbelin", {});
    ASSERT_FALSE(icon.empty());
    // Same size: left as it is.
    EXPECT_EQ(writeIconFile("other", "orbelin", {}), icon);
    EXPECT_EQ(testing_support::readFile(icon), "first");
    // The path stays the same on a rewrite.
    EXPECT_EQ(writeIconFile("longer image", "orbelin", {}), icon);
    EXPECT_EQ(testing_support::readFile(icon), "longer image");
}

TEST_F(IconFileTest, WithoutARuntimeFolderTheFallbackHoldsIt) {
    platform::env::unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(fs::path(writeIconFile("img", "orbelin", sandbox.path() / "data")),
              sandbox.path() / "data" / "icon.png");
    // No runtime folder and an empty fallback leave nowhere to write, so the path is empty.
    EXPECT_EQ(writeIconFile("img", "orbelin", {}), "");
}

TEST_F(IconFileTest, AnUnwritableFolderGivesNoIcon) {
    // A file named "run" blocks the folder that should be made under it, so the write fails.
    sandbox.write("run", "a file where the folder should be");
    EXPECT_EQ(writeIconFile("img", "orbelin", {}), "");
}

}  // namespace

// At exit the file goes, and its runtime folder with it; a folder that holds more stays.
TEST_F(IconFileTest, RemovedWithItsFolderWhenNothingElseIsThere) {
    const auto icon = writeIconFile("img", "orbelin", {});
    ASSERT_FALSE(icon.empty());
    platform::tray::removeIconFile(icon);
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_FALSE(fs::exists(sandbox.path() / "run" / "orbelin"));
    // Only the icon's own folder goes; the runtime folder above it stays.
    EXPECT_TRUE(fs::is_directory(sandbox.path() / "run"));

    platform::env::unset("XDG_RUNTIME_DIR");
    sandbox.write("data/config.dat", "kept");
    // Written into the fallback folder, which already holds config.dat.
    const auto fallback = writeIconFile("img", "orbelin", sandbox.path() / "data");
    platform::tray::removeIconFile(fallback);
    EXPECT_FALSE(fs::exists(fallback));
    EXPECT_EQ(testing_support::readFile(sandbox.path() / "data" / "config.dat"), "kept");
    platform::tray::removeIconFile("");  // nothing written: nothing to do
}
