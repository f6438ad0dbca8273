#pragma once
// Measures the machine's resource use from /proc and /sys and keeps a bounded history of it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane {

struct Sample {
    std::int64_t time = 0;    // Unix seconds
    double ownCpu = 0;        // percent of the whole machine used by this process
    double totalCpu = 0;      // percent of the whole machine in use
    double ownMemory = 0;     // bytes resident in this process
    double totalMemory = 0;   // bytes in use on the machine
    double gpuBusy = 0;       // 0..1
    double networkBytes = 0;  // received and sent since the previous sample, loopback excluded
};

class Sampler {
  public:
    // A sample a minute: the finest chart point spans three minutes, and the processor and network
    // figures come from running counters, so their averages lose nothing; each sample costs a wake-up.
    explicit Sampler(unsigned intervalMs = 60000);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Starts the periodic sampling thread when it does not run yet.
    void start();
    void stop();

    // JSON array of `points` points over (from, to]; each point averages the samples in its interval
    // (network: their sum), 0 where there are none. Takes a fresh sample first.
    std::string points(std::int64_t from, std::int64_t to, std::uint16_t points);

  private:
    struct Counters {
        std::uint64_t cpuTotal = 0, cpuIdle = 0, ownTicks = 0, networkBytes = 0;
        bool valid = false;
    };
    void takeSample();
    void run();

    const unsigned intervalMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::thread thread_;
    Counters last_;
    std::deque<Sample> history_;
};

}  // namespace tolvane
