#pragma once
// How a second start of the program asks the running one to show its window: a Unix socket
// beside the single-instance lock, in the user's own 0700 folder. The running instance answers
// only peers of its own user (the kernel's credentials of the connection), so nothing another
// user starts can reach it. The request is one line: the asking start's activation token (the
// desktop's leave to bring a window to the front), or nothing; anything else is dropped unread.

#include <filesystem>
#include <functional>
#include <string>

namespace common {

class InstanceChannel {
  public:
    // Listens on "<folder>/<name>.sock" for the instance that holds the lock (a socket left by
    // an ended instance is replaced). `onShowRequest` runs on the main thread, in the GLib main
    // context's turn, once for each request of the same user, with the request's activation
    // token (empty when it brought none, or none of the form of one).
    InstanceChannel(const std::filesystem::path& folder, const std::wstring& name,
                    std::function<void(const std::string& activationToken)> onShowRequest);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    bool isListening() const { return fd_ >= 0; }

    // The second instance's side: true once the running instance confirmed the request, within
    // about two seconds. `activationToken` is handed on to the window shown.
    static bool requestShow(const std::filesystem::path& folder, const std::wstring& name,
                            const std::string& activationToken = {});
    // The token as the running instance takes it: 1 to 255 printable ASCII characters, no
    // spaces; anything else is no token.
    static bool isActivationToken(const std::string& text);
    static std::filesystem::path socketPath(const std::filesystem::path& folder, const std::wstring& name);

  private:
    static int onIncoming(int fd, unsigned condition, void* self);
    void accept();

    std::filesystem::path path_;
    std::function<void(const std::string&)> onShowRequest_;
    int fd_ = -1;
    unsigned watch_ = 0;
};

}  // namespace common
