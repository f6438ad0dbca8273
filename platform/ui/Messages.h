#pragma once
// Window messages of the page windows, with the numbers the callers know them by.

#include <cstdint>

namespace platform::ui {

using WindowId = std::uint64_t;  // 0 names no window
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr unsigned WM_CREATE = 0x0001;
inline constexpr unsigned WM_ACTIVATE = 0x0006;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_QUIT = 0x0012;
inline constexpr unsigned WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_POWERBROADCAST = 0x0218;
inline constexpr unsigned WM_LBUTTONDOWN = 0x0201;
inline constexpr unsigned WM_LBUTTONUP = 0x0202;
inline constexpr unsigned WM_RBUTTONDOWN = 0x0204;
inline constexpr unsigned WM_RBUTTONUP = 0x0205;
inline constexpr unsigned WM_USER = 0x0400;

inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM HTCAPTION = 2;

inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;

// Keyboard commands of the page windows.
inline constexpr WPARAM ID_COPY_COMMAND = 769;
inline constexpr WPARAM ID_PASTE_COMMAND = 770;

// Frees what lParam owns when a message is dropped without reaching its window.
using ReleaseFn = void (*)(LPARAM);

struct Message {
    WindowId window = 0;
    unsigned message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    ReleaseFn release = nullptr;
};

}  // namespace platform::ui
