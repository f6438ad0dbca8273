#pragma once
// The figures of orbelin-network-bench against their targets, and its exit status.

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// What the network bench measured.
struct NetworkFigures {
    // Every backend route slowed: the start to the popover shown, the page calls by kind, Quit to
    // the program's exit (seconds).
    double shown = 0;
    std::map<std::string, std::vector<double>> calls;
    double exited = 0;
    // A backend that drops one entries post in three after applying it: what the home earned and
    // what reached the backend (entries), the posts made and those sent again after a drop.
    int dropTicks = 0;
    double earned = 0;
    double arrived = 0;
    std::size_t posts = 0;
    int sentAgain = 0;
};

// Prints the figures to `out`, each target beside its figure with "ok" or what missed it. Answers
// the bench's exit status: 0 when every target is met, 3 when one is missed.
int reportNetwork(std::FILE* out, const NetworkFigures& figures);

}  // namespace bench
