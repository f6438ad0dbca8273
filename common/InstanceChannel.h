#pragma once
// How a second start of the program asks the running one to show its window: a Unix socket
// beside the single-instance lock, in the user's own 0700 folder. The running instance answers
// only peers of its own user (the kernel's credentials of the connection), so nothing another
// user starts can reach it; the request carries no data, so nothing a peer sends is parsed.

#include <filesystem>
#include <functional>
#include <string>

namespace common {

class InstanceChannel {
  public:
    // Listens on "<folder>/<name>.sock" for the instance that holds the lock (a socket left by
    // an ended instance is replaced). `onShowRequest` runs on the main thread, in the GLib main
    // context's turn, once for each request of the same user.
    InstanceChannel(const std::filesystem::path& folder, const std::wstring& name,
                    std::function<void()> onShowRequest);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    bool isListening() const { return fd_ >= 0; }

    // The second instance's side: true once the running instance confirmed the request, within
    // about two seconds.
    static bool requestShow(const std::filesystem::path& folder, const std::wstring& name);
    static std::filesystem::path socketPath(const std::filesystem::path& folder, const std::wstring& name);

  private:
    static int onIncoming(int fd, unsigned condition, void* self);
    void accept();

    std::filesystem::path path_;
    std::function<void()> onShowRequest_;
    int fd_ = -1;
    unsigned watch_ = 0;
};

}  // namespace common
