/*
 * Prepares a crash report in advance and writes it from a fatal-signal handler. prepare formats
 * the fixed lines and both paths into whichever of two static slots is not published, then
 * publishes it through an atomic index; install warms up backtrace, sets an alternate stack and
 * installs onFatalSignal, keeping the previous actions for uninstall. The handler writes the
 * published slot plus signal, thread, time and backtrace to a temporary file, renames it, then
 * lets the default action run. Before the first prepare a signal writes nothing.
 */
#include "platform/crashreport/FatalSignals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform::crashreport::fatal {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

struct Prepared {
    // Fixed lines beyond 16383 bytes are cut by copy.
    char text[16384];
    std::size_t length;
    char temporaryPath[4096];
    char finalPath[4096];
    // False when prepare was told so or the temporary path would not fit.
    bool enabled;
};

// Two slots: prepare fills the one the handler does not read, then publishes it.
Prepared slots[2];
// -1 until the first prepare publishes a slot.
std::atomic<int> active{-1};
// The handler reads this atomic, which is only async-signal-safe when lock-free.
static_assert(std::atomic<int>::is_always_lock_free);
std::mutex prepareMutex;

struct sigaction previous[kSignalCount];
bool installed = false;
// Lets the handler run even when the fault came from an exhausted stack.
alignas(16) char alternateStack[65536];
// Set on the first entry, so a fault inside the handler or a second fatal signal, which SA_NODEFER
// lets in, writes no second report.
volatile std::sig_atomic_t handling = 0;

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // Retries writes interrupted by a signal; any other failure or a zero-byte write stops
        // quietly, leaving the report short.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeNumber(int fd, long long value) {
    char digits[24];
    std::size_t at = sizeof(digits);
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the most negative value; -42 yields "2", "4",
    // then "-", written as "-42".
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[--at] = '-';
    writeAll(fd, digits + at, sizeof(digits) - at);
}

void writeReport(int signal) {
    const int slot = active.load();
    if (slot < 0) return;
    const Prepared& report = slots[slot];
    if (!report.enabled) return;
    // Not the program's StagedFile: only async-signal-safe calls on prepared paths here.
    const int fd = ::open(report.temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, report.text, report.length);
    writeText(fd, "signal=");
    writeNumber(fd, signal);
    writeText(fd, "\nthread=");
    writeNumber(fd, static_cast<long long>(::syscall(SYS_gettid)));
    writeText(fd, "\ntime=");
    writeNumber(fd, static_cast<long long>(std::time(nullptr)));
    writeText(fd, "\nbacktrace:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
    ::rename(report.temporaryPath, report.finalPath);
}

void onFatalSignal(int signal, siginfo_t*, void*) {
    if (!handling) {
        handling = 1;
        writeReport(signal);
    }
    // SA_RESETHAND has restored the default action; SA_NODEFER lets it act at once.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void copy(char* target, std::size_t capacity, const std::string& text, std::size_t* length = nullptr) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
    if (length) *length = n;
}

}  // namespace

void prepare(const std::string& fixedLines, const std::string& reportPath, bool enabled) {
    std::lock_guard lock(prepareMutex);
    // Picks the unpublished slot: 0 after -1 or 1, and 1 after 0.
    const int next = active.load() == 0 ? 1 : 0;
    Prepared& slot = slots[next];
    copy(slot.text, sizeof(slot.text), fixedLines, &slot.length);
    copy(slot.finalPath, sizeof(slot.finalPath), reportPath);
    copy(slot.temporaryPath, sizeof(slot.temporaryPath), reportPath + ".tmp");
    // reportPath, ".tmp" and the NUL must fit in 4096 bytes; a longer path disables the report
    // rather than writing to a cut path.
    slot.enabled = enabled && reportPath.size() + 4 < sizeof(slot.temporaryPath);
    // Published only after the slot is filled, so the handler reads a whole slot.
    active.store(next);
}

void install() {
    std::lock_guard lock(prepareMutex);
    // A repeated install does nothing, so previous keeps the actions from before the first.
    if (installed) return;
    // The first call of backtrace loads the unwinder, which must not happen inside the handler.
    void* frames[4];
    ::backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    // SA_RESETHAND restores the default action on entry, SA_NODEFER keeps the signal unblocked
    // inside the handler and SA_ONSTACK uses the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &previous[i]);
    installed = true;
}

void uninstall() {
    std::lock_guard lock(prepareMutex);
    if (!installed) return;
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed = false;
}

}  // namespace platform::crashreport::fatal
