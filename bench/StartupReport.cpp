/*
 * Formats the startup bench's report rows and judges its start target. number() and ratioText()
 * print "-" for NaN or an unusable base. reportLine() lays a row out in fixed columns and shows
 * the verdict only beside a target. reportStartTarget() combines medianStart(), nameMissing() and
 * reportLine() into one judged row, plus a list of the starts that never showed.
 */
#include "bench/StartupReport.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

std::string ratioText(double value, double base) {
    // A base that is zero, negative or NaN gives "-" rather than a division. Value 2.10 over base
    // 2.00 prints "1.05".
    if (!(base > 0) || std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value / base);
    return text;
}

std::string number(double value, const char* format) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "program start 3" for each start that never showed its page.
void nameMissing(std::string& text, const char* whose, const std::vector<double>& shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!std::isnan(shown[i])) continue;
        // The first name opens the heading and later ones follow after commas. Both calls in
        // reportStartTarget share one string, so page starts follow program starts on the same
        // line.
        text += text.empty() ? "  never shown: " : ", ";
        text +=
            std::string(whose) + " start " + std::to_string(i + 1) + " of " + std::to_string(shown.size());
    }
}

}  // namespace

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double medianStart(const std::vector<double>& shown) {
    // One NaN makes the whole median NaN, so a start that never showed cannot be dropped from it.
    if (std::any_of(shown.begin(), shown.end(), [](double s) { return std::isnan(s); })) return NAN;
    return median(shown);
}

void reportLine(std::FILE* out, const char* name, double program, double base, double plain,
                const char* format, const std::string& target, const char* verdict) {
    std::fprintf(out, "%-40s %10s %10s %7s %10s  %s%s%s\n", name, number(program, format).c_str(),
                 number(base, format).c_str(), ratioText(program, base).c_str(),
                 number(plain, format).c_str(), target.c_str(), target.empty() ? "" : "  ",
                 target.empty() ? "" : verdict);
}

bool reportStartTarget(std::FILE* out, const std::vector<double>& program, const std::vector<double>& page,
                       double ratio) {
    const double programStart = medianStart(program);
    const double pageStart = medianStart(page);
    std::string missing;
    nameMissing(missing, "program", program);
    nameMissing(missing, "page", page);
    // Empty start lists fail as well, even though they name no missing start.
    const bool shown = missing.empty() && !program.empty() && !page.empty();
    // With ratio 1.05 and a page median of 2.00 s, the program's median must be at most 2.10 s.
    const bool met = shown && programStart <= ratio * pageStart;
    char target[32];
    std::snprintf(target, sizeof target, "ratio <= %.2f", ratio);
    reportLine(out, "start to page shown, median (s)", programStart, pageStart, NAN, "%.2f", target,
               !shown ? "NOT SHOWN" : (met ? "ok" : "OVER"));
    if (!missing.empty()) std::fprintf(out, "%s\n", missing.c_str());
    return met;
}

}  // namespace bench
