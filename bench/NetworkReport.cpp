/*
 * Prints the network bench's figures beside fixed targets and turns them into the exit status.
 * Each timed figure goes through figure(), which prints one aligned line and reports whether it is
 * under its target. The backend-drop figures are checked inline. Every verdict is combined into
 * `met`, so a single miss makes the run answer 3.
 */
#include "bench/NetworkReport.h"

#include <algorithm>

namespace bench {
namespace {

bool figure(std::FILE* out, const char* name, double value, const char* unit, double target) {
    // Strictly below: a value equal to its target counts as a miss.
    const bool met = value < target;
    std::fprintf(out, "%-44s %10.3f %-3s target < %.3f %s  %s\n", name, value, unit, target, unit,
                 met ? "ok" : "OVER");
    return met;
}

}  // namespace

int reportNetwork(std::FILE* out, const NetworkFigures& f) {
    bool met = figure(out, "start to popover shown", f.shown, "s", 2.0);
    std::vector<double> all;
    // All kinds are pooled, so the overall median and slowest span every page call.
    for (const auto& [name, list] : f.calls) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    // No call measured is a miss: the bench made none of what it measures.
    const double median = all.empty() ? 1e9 : all[all.size() / 2];
    const double slowest = all.empty() ? 1e9 : all.back();
    // Seconds become milliseconds: 0.05 s prints as 50 ms, under 100. For an even count, index
    // size/2 is the upper middle, so 4 calls give the third smallest.
    met &= figure(out, "page call, median (all kinds)", median * 1000, "ms", 100);
    met &= figure(out, "page call, slowest (all kinds)", slowest * 1000, "ms", 100);
    // `auto` copies each entry, so the sort below leaves `f.calls` untouched.
    for (auto [name, list] : f.calls) {
        if (list.empty()) continue;
        std::sort(list.begin(), list.end());
        std::fprintf(out, "  %-42s median %8.3f ms, slowest %8.3f ms\n", name.c_str(),
                     list[list.size() / 2] * 1000, list.back() * 1000);
    }
    std::fprintf(out, "%-44s %10.3f s\n", "Quit to exit", f.exited);

    std::fprintf(out, "backend drops one entries post in three after applying it, %d ticks:\n", f.dropTicks);
    // With 12 arrived of 10 earned, std::min caps the share at 100 %, and the duplicate line below
    // reports 2. With nothing earned, the share prints 0.
    const bool allArrived = f.arrived >= f.earned;
    std::fprintf(out, "%-44s %10.1f %%   goal 100 %%  %s\n", "earned entries that reached the backend",
                 f.earned > 0 ? 100.0 * std::min(f.arrived, f.earned) / f.earned : 0.0,
                 allArrived ? "ok" : "SHORT");
    const bool noDuplicate = f.arrived <= f.earned;
    std::fprintf(out, "%-44s %10.0f     goal 0  %s\n", "duplicate entries at the backend",
                 std::max(0.0, f.arrived - f.earned), noDuplicate ? "ok" : "OVER");
    std::fprintf(out,
                 "  %zu posts, %d sent again after a drop (each a duplicate for a backend that ignores the key)\n",
                 f.posts, f.sentAgain);
    // Ties the two backend checks to the timed targets.
    met = met && allArrived && noDuplicate;
    std::fprintf(out, "%s\n", met ? "all targets met" : "some targets missed");
    return met ? 0 : 3;
}

}  // namespace bench
