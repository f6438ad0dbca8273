/*
 * Mirrors a value of the Run key as an XDG autostart desktop file. The value name becomes a file
 * name made of lowercase letters, digits, '-', '_' and '.'. The command is split with GLib's
 * shell-style parser and rebuilt as a quoted Exec line. mirrorRunValue ties the two together: a
 * missing or empty command removes the file, otherwise a "Desktop Entry" group is written with
 * GLib's key file API. When the command can't be split or the file can't be saved, it logs an
 * error and writes nothing.
 */
#include "platform/registry/Autostart.h"

#include "platform/log/Log.h"
#include "platform/registry/Hive.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace platform::registry::internal {

// Both sides are compared folded (upper-cased), so any capitalisation matches. The path must
// already be normalised, because a leading or doubled backslash would not match.
bool isRunKey(const std::wstring& normalizedPath) {
    return fold(normalizedPath) == L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
}

std::string desktopFileName(const std::wstring& valueName) {
    std::string name;
    for (wchar_t c : valueName) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        // A '.' is kept only after some earlier character, so the file name never starts with a
        // dot: ".Orbelin" gives "_orbelin.desktop".
        const bool keep = (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' ||
                          (c == L'.' && !name.empty());
        // Each input character yields exactly one byte, and non-ASCII characters become '_'. For
        // example, "My App!" gives "my_app_.desktop".
        name.push_back(keep ? static_cast<char>(c) : '_');
    }
    // An empty value name, such as the default value, still gets a usable name: "_.desktop".
    if (name.empty()) name.push_back('_');
    name.append(".desktop");
    return name;
}

std::string execLine(const std::string& command) {
    gchar** argv = nullptr;
    gint argc = 0;
    // When parsing fails, argv is left unallocated, and the empty result tells mirrorRunValue that
    // the command can't be split.
    if (!g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) return {};
    // Every argument quoted as the desktop entry format wants it; '%' would start a field code.
    std::string line;
    for (gint i = 0; i < argc; ++i) {
        if (i) line.push_back(' ');
        line.push_back('"');
        for (const char* p = argv[i]; *p; ++p) {
            // Inside a quoted Exec argument these four characters need a backslash, and '%' is
            // doubled. For example, the argument 50%"x" becomes "50%%\"x\"".
            if (*p == '"' || *p == '`' || *p == '$' || *p == '\\') line.push_back('\\');
            if (*p == '%') line.push_back('%');
            line.push_back(*p);
        }
        line.push_back('"');
    }
    // argv is freed only on this path, because the failure return above allocated nothing.
    g_strfreev(argv);
    return line;
}

void mirrorRunValue(const std::filesystem::path& autostartFolder, const std::wstring& valueName,
                    const std::optional<std::wstring>& command) {
    const auto file = autostartFolder / desktopFileName(valueName);
    std::error_code ec;
    // Removal errors, including a file that was never there, land in ec and are ignored.
    if (!command || command->empty()) {
        std::filesystem::remove(file, ec);
        return;
    }
    // The Exec line is built before the folder is created, so an unsplittable command leaves
    // neither a folder nor a file behind.
    const std::string exec = execLine(encodeUtf8(*command));
    if (exec.empty()) {
        LOG_ERROR << "Unable to write the autostart entry " << file << ": the command can't be split";
        return;
    }
    // A failure to create the folder is not reported here; it shows up as the save error below.
    std::filesystem::create_directories(autostartFolder, ec);
    GKeyFile* entry = g_key_file_new();
    const char* group = "Desktop Entry";
    g_key_file_set_string(entry, group, "Type", "Application");
    g_key_file_set_string(entry, group, "Name", encodeUtf8(valueName).c_str());
    g_key_file_set_string(entry, group, "Exec", exec.c_str());
    g_key_file_set_boolean(entry, group, "NoDisplay", TRUE);
    g_key_file_set_boolean(entry, group, "X-GNOME-Autostart-enabled", TRUE);
    GError* error = nullptr;
    // Saving writes the whole file, replacing any earlier entry for the same value name.
    if (!g_key_file_save_to_file(entry, file.c_str(), &error)) {
        LOG_ERROR << "Unable to write the autostart entry " << file << ": " << (error ? error->message : "");
        g_clear_error(&error);
    }
    g_key_file_free(entry);
}

}  // namespace platform::registry::internal
