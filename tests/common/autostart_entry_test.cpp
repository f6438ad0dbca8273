/*
 * Tests AutostartEntry, which writes a desktop entry under the session's autostart folder and
 * removes it again. The checks cover how the file's path follows the entry name and
 * XDG_CONFIG_HOME or HOME, and that any program path round-trips through the Exec line. They also
 * check that the Name cannot add keys, and the file's exact content, its mode, its replacement and
 * its removal. The local parse helper reads the file back with GLib's key file and shell parsing
 * rules, as the desktop session does. StartupSandbox supplies the sandbox folder and
 * autostartFolder().
 */
#include "common/AutostartEntry.h"
#include "platform/env/Environment.h"

#include "tests/common/StartupSandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using common::AutostartEntry;

// What parse recovers: every key of the one group in file order, the Name value, and the Exec line
// split into arguments.
struct Parsed {
    std::vector<std::string> keys;
    std::string name;
    std::vector<std::string> argv;
};

// Reads the file the way the desktop session does: key file rules, then the Exec quoting.
Parsed parse(const std::filesystem::path& file) {
    Parsed parsed;
    GKeyFile* keyFile = g_key_file_new();
    GError* error = nullptr;
    EXPECT_TRUE(g_key_file_load_from_file(keyFile, file.c_str(), G_KEY_FILE_NONE, &error))
        << (error ? error->message : "");
    // Frees the error only if the load failed and resets the pointer, so a failed load cannot leak
    // it.
    g_clear_error(&error);
    gsize groups = 0;
    // Only the group count is used, so the list is freed at once; exactly one group means no text
    // in a value opened a new group such as "[Other]".
    g_strfreev(g_key_file_get_groups(keyFile, &groups));
    EXPECT_EQ(groups, 1u);
    // Keys come back in the order they appear, which the tests compare exactly.
    gchar** keys = g_key_file_get_keys(keyFile, "Desktop Entry", nullptr, nullptr);
    for (gchar** k = keys; k && *k; ++k) parsed.keys.emplace_back(*k);
    g_strfreev(keys);
    gchar* name = g_key_file_get_string(keyFile, "Desktop Entry", "Name", nullptr);
    parsed.name = name ? name : "";
    g_free(name);
    gchar* exec = g_key_file_get_string(keyFile, "Desktop Entry", "Exec", nullptr);
    std::string line = exec ? exec : "";
    g_free(exec);
    // In an Exec line "%%" stands for a literal percent, so one character of each pair is dropped.
    // Searching again from at+1 skips the percent that stays, so "%%%%" becomes "%%" rather than
    // "%".
    for (std::size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) line.erase(at, 1);
    gchar** argv = nullptr;
    // Splits with shell quoting rules only; variables and backquotes in the text are not expanded
    // or run.
    EXPECT_TRUE(g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) << line;
    for (gchar** a = argv; a && *a; ++a) parsed.argv.emplace_back(*a);
    g_strfreev(argv);
    g_key_file_free(keyFile);
    return parsed;
}

class AutostartEntryTest : public testing_support::StartupSandbox {};

TEST_F(AutostartEntryTest, LivesInTheConfigFolderOfTheSession) {
    EXPECT_EQ(AutostartEntry("Orbelin", "/opt/orbelin/orbelin", {}).file(), autostartFolder() / "Orbelin.desktop");
    // Spaces and slashes become '-', so "My App/../x" gives "My-App-..-x.desktop", which stays
    // inside the autostart folder.
    EXPECT_EQ(AutostartEntry("My App/../x", "/p", {}).file(), autostartFolder() / "My-App-..-x.desktop");
    // With a relative XDG_CONFIG_HOME the expected path falls back to HOME/.config/autostart.
    platform::env::set({{"XDG_CONFIG_HOME", "relative/path"}});
    platform::env::set({{"HOME", sandbox.path().c_str()}});
    EXPECT_EQ(AutostartEntry("Orbelin", "/p", {}).file(), sandbox / ".config" / "autostart" / "Orbelin.desktop");
}

TEST_F(AutostartEntryTest, ExecLineGivesBackTheProgramAndArgumentsWhateverTheyHold) {
    // Each path holds something that must be quoted or escaped: spaces, quotes, a backslash, shell
    // metacharacters, a percent with a field code, newlines that could start new keys or a group,
    // and a tab.
    const std::string paths[] = {
        "/opt/orbelin/orbelin",
        "/opt/orbelin app/orbelin",
        "/opt/say \"hi\"/orbelin",
        "/opt/it's/orbelin",
        "/opt/back\\slash/orbelin",
        "/opt/$HOME`id`;rm -rf ~/orbelin",
        "/opt/100%/orbelin %u",
        "/opt/new\nExec=/bin/evil\n[Other]\nline/orbelin",
        "/opt/tab\there/orbelin",
    };
    for (const auto& path : paths) {
        const AutostartEntry entry("Orbelin", path, {"--autorun"});
        ASSERT_TRUE(entry.write()) << path;
        const Parsed parsed = parse(entry.file());
        EXPECT_EQ(parsed.argv, (std::vector<std::string>{path, "--autorun"})) << path;
        // The same six keys in the same order for every path shows that no path added or reordered
        // a key.
        EXPECT_EQ(parsed.keys, (std::vector<std::string>{"Type", "Version", "Name", "Exec", "Terminal",
                                                         "X-GNOME-Autostart-enabled"}))
            << path;
    }
}

TEST_F(AutostartEntryTest, NameCannotAddKeys) {
    // Line breaks and a leading space in the name must stay inside the Name value.
    const AutostartEntry entry("Orbelin\nExec=/bin/evil\r\n Hidden=true", "/opt/orbelin", {"--autorun"});
    ASSERT_TRUE(entry.write());
    const Parsed parsed = parse(entry.file());
    EXPECT_EQ(parsed.name, "Orbelin\nExec=/bin/evil\r\n Hidden=true");
    EXPECT_EQ(parsed.argv, (std::vector<std::string>{"/opt/orbelin", "--autorun"}));
    // Six keys, the same as for a plain name.
    EXPECT_EQ(parsed.keys.size(), 6u);
}

TEST_F(AutostartEntryTest, WritesAtomicallyForTheUserOnlyAndRemoves) {
    const AutostartEntry entry("Orbelin", "/opt/orbelin app/orbelin", {"--autorun"});
    ASSERT_TRUE(entry.write());
    // A path with a space is written in double quotes, and the arguments follow unquoted.
    EXPECT_EQ(testing_support::readFile(entry.file()),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orbelin\n"
              "Exec=\"/opt/orbelin app/orbelin\" --autorun\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    struct stat info {};
    ASSERT_EQ(::stat(entry.file().c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second entry with the same name replaces the first file in place.
    ASSERT_TRUE(AutostartEntry("Orbelin", "/elsewhere/orbelin", {"--autorun"}).write());
    EXPECT_EQ(parse(entry.file()).argv, (std::vector<std::string>{"/elsewhere/orbelin", "--autorun"}));
    std::size_t files = 0;
    // The autostart folder is expected to hold just the entry file after the rewrite.
    for (const auto& e : std::filesystem::directory_iterator(autostartFolder())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind

    EXPECT_TRUE(entry.remove());
    EXPECT_FALSE(std::filesystem::exists(entry.file()));
    // Removing a file that is already gone still reports success.
    EXPECT_TRUE(entry.remove());  // already gone
}

}  // namespace
