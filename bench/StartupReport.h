#pragma once
// The start figures of orbelin-bench against their target, and the report's lines.

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The median of the values given; NaN for none.
double median(std::vector<double> values);

// The median time to the page shown over starts; NaN when a start never showed its page (NaN),
// which no median may leave out.
double medianStart(const std::vector<double>& shown);

// One line of the report: the figure's name, the program's figure, the base it is read beside,
// their ratio, the plain window's figure and the target with its verdict (none without a target).
// NaN figures print as "-".
void reportLine(std::FILE* out, const char* name, double program, double base, double plain,
                const char* format, const std::string& target = {}, const char* verdict = "");

// The start target beside the page: every start of either showed its page, and the program's
// median is at most `ratio` times the page's. Prints its line, which ends "ok", "OVER" or "NOT
// SHOWN" (then a line with the starts that never showed), and answers whether it is met.
bool reportStartTarget(std::FILE* out, const std::vector<double>& program, const std::vector<double>& page,
                       double ratio);

}  // namespace bench
