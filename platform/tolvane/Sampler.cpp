/*
 * Samples system-wide and own-process load from /proc and /sys on a background thread every
 * intervalMs. It keeps at most kMaxHistory samples and answers points() with averages over equal
 * time buckets as JSON. CPU ticks and network bytes are running counters, so each sample holds the
 * difference from the counters kept in last_, and the first sample carries none. start, stop and
 * the history share mutex_, and stop wakes run's timed wait through wake_.
 */
#include "platform/tolvane/Sampler.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane {
namespace {

// Example: at a 1000 ms interval this bound holds 20000 s, about five and a half hours.
constexpr std::size_t kMaxHistory = 20000;

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Busy and idle jiffies of all processors together.
bool readCpu(std::uint64_t& total, std::uint64_t& idle) {
    std::ifstream in("/proc/stat");
    std::string label;
    // The first line of /proc/stat sums all processors. Its first eight numbers are user, nice,
    // system, idle, iowait, irq, softirq and steal.
    if (!(in >> label) || label != "cpu") return false;
    std::uint64_t value = 0;
    total = idle = 0;
    for (int field = 0; field < 8 && in >> value; ++field) {
        total += value;
        if (field == 3 || field == 4) idle += value;  // idle, iowait
    }
    return total > 0;
}

std::uint64_t readOwnTicks() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    // The command name may hold spaces; the fields after it start behind the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping ") " makes the first field read field 3 in proc(5) numbering. utime is 14 and stime
    // is 15, both in clock ticks.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return utime + stime;
}

// Value in kB of a "Name:   123 kB" line.
std::uint64_t readKb(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The name must be followed directly by ':'. strtoull skips the spaces and stops at " kB",
        // so "VmRSS:   5120 kB" gives 5120. A missing name gives 0.
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':')
            return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return 0;
}

std::uint64_t readNetworkBytes() {
    std::ifstream in("/proc/net/dev");
    std::string line;
    std::uint64_t sum = 0;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        // The two header lines carry no ':' and are skipped.
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Interface names are padded with leading spaces.
        name.erase(0, name.find_first_not_of(' '));
        if (name == "lo") continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t value = 0;
        for (int index = 0; index < 9 && fields >> value; ++index) {
            if (index == 0 || index == 8) sum += value;  // received bytes, sent bytes
        }
    }
    return sum;
}

// The busiest GPU's load where the driver offers it (amdgpu and others); 0 elsewhere.
double readGpuBusy() {
    std::error_code error;
    double busiest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", error)) {
        std::ifstream in(entry.path() / "device" / "gpu_busy_percent");
        double percent = 0;
        // Cards without the file fail to read and are skipped. The percentage becomes a fraction,
        // and the largest one is kept.
        if (in >> percent) busiest = std::max(busiest, percent / 100.0);
    }
    return std::clamp(busiest, 0.0, 1.0);
}

}  // namespace

Sampler::Sampler(unsigned intervalMs) : intervalMs_(intervalMs) {}

Sampler::~Sampler() {
    stop();
}

void Sampler::start() {
    std::lock_guard lock(mutex_);
    // A second start while running is ignored.
    if (running_) return;
    running_ = true;
    thread_ = std::thread(&Sampler::run, this);
}

void Sampler::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // The thread is taken out under the lock and joined outside it, because run needs mutex_
        // to see running_ false. A sampler that was never started has nothing to join.
        thread.swap(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

void Sampler::run() {
    pthread_setname_np(pthread_self(), "sdk sampler");
    std::unique_lock lock(mutex_);
    while (running_) {
        // The files are read without the lock, so points() and stop() are not held up by the
        // reads.
        lock.unlock();
        takeSample();
        lock.lock();
        // The predicate ends the wait at once when stop clears running_, otherwise it lasts the
        // full interval.
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return !running_; });
    }
}

void Sampler::takeSample() {
    Counters now;
    now.valid = readCpu(now.cpuTotal, now.cpuIdle);
    now.ownTicks = readOwnTicks();
    now.networkBytes = readNetworkBytes();
    Sample sample;
    sample.time = unixNow();
    sample.ownMemory = static_cast<double>(readKb("/proc/self/status", "VmRSS")) * 1024.0;
    const auto total = readKb("/proc/meminfo", "MemTotal");
    const auto available = readKb("/proc/meminfo", "MemAvailable");
    // Used memory is MemTotal minus MemAvailable, in bytes. Example: 16000000 kB total and 6000000
    // kB available give 10000000 kB, which is 10240000000 bytes.
    sample.totalMemory = static_cast<double>(total > available ? total - available : 0) * 1024.0;
    sample.gpuBusy = readGpuBusy();

    std::lock_guard lock(mutex_);
    // Example: total jiffies rise 400 and idle rises 300, so totalCpu is 25%. If own ticks rise
    // 40, ownCpu is 10%, clamped so it never exceeds totalCpu.
    if (last_.valid && now.valid && now.cpuTotal > last_.cpuTotal) {
        const double elapsed = static_cast<double>(now.cpuTotal - last_.cpuTotal);
        // std::min turns a counter that went backwards into 0 instead of a wrapped difference.
        const double idle = static_cast<double>(now.cpuIdle - std::min(now.cpuIdle, last_.cpuIdle));
        sample.totalCpu = std::clamp(100.0 * (elapsed - idle) / elapsed, 0.0, 100.0);
        const double own = static_cast<double>(now.ownTicks - std::min(now.ownTicks, last_.ownTicks));
        sample.ownCpu = std::clamp(100.0 * own / elapsed, 0.0, sample.totalCpu);
    }
    if (last_.valid && now.networkBytes >= last_.networkBytes)
        sample.networkBytes = static_cast<double>(now.networkBytes - last_.networkBytes);
    // last_ is replaced even when the reading was invalid, so the next sample is compared with
    // this one.
    last_ = now;
    history_.push_back(sample);
    if (history_.size() > kMaxHistory) history_.pop_front();
}

std::string Sampler::points(std::int64_t from, std::int64_t to, std::uint16_t points) {
    // The fresh sample puts the current moment in the reply. It also moves last_, so the next
    // periodic sample covers a shorter span.
    takeSample();
    nlohmann::json reply = nlohmann::json::array();
    if (points == 0 || to < from) return reply.dump();
    // Example: from 0 to 60 with 3 points gives a step of 20. The buckets are [0,20], (20,40] and
    // (40,60], stamped 20, 40 and 60.
    const double step = static_cast<double>(to - from) / points;
    std::lock_guard lock(mutex_);
    for (std::uint16_t index = 0; index < points; ++index) {
        const double start = static_cast<double>(from) + step * index;
        const double end = start + step;
        Sample sum;
        int count = 0;
        for (const auto& sample : history_) {
            const auto time = static_cast<double>(sample.time);
            // The first interval also takes a sample exactly at its start.
            if (time > end || time < start || (time == start && index > 0)) continue;
            sum.ownCpu += sample.ownCpu;
            sum.totalCpu += sample.totalCpu;
            sum.ownMemory += sample.ownMemory;
            sum.totalMemory += sample.totalMemory;
            sum.gpuBusy += sample.gpuBusy;
            sum.networkBytes += sample.networkBytes;
            ++count;
        }
        // An empty bucket divides its sums by 1 instead of 0.
        const double divisor = count > 0 ? count : 1;
        reply.push_back({
            {"timestamp", static_cast<std::int64_t>(end)},
            {"cpuUsage", sum.ownCpu / divisor},
            {"totalCpuUsage", sum.totalCpu / divisor},
            {"memoryUsage", sum.ownMemory / divisor},
            {"totalMemoryUsage", sum.totalMemory / divisor},
            {"gpuUsedTotal", sum.gpuBusy / divisor},
            {"networkTraffic", static_cast<std::uint64_t>(sum.networkBytes)},
        });
    }
    return reply.dump();
}

}  // namespace tolvane
