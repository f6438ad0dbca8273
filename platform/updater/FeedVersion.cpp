#include "platform/updater/FeedVersion.h"

#include <cctype>
#include <string>
#include <vector>

namespace platform::updater {
namespace {

struct Part {
    bool number = false;
    std::string text;  // digits without leading zeros, or the word in lower case
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

std::vector<Part> partsOf(std::string_view version) {
    std::vector<Part> parts;
    for (std::size_t i = 0; i < version.size();) {
        if (isDigit(version[i])) {
            Part part{true, {}};
            for (; i < version.size() && isDigit(version[i]); ++i)
                if (!part.text.empty() || version[i] != '0') part.text += version[i];
            parts.push_back(std::move(part));
        } else if (isLetter(version[i])) {
            Part part{false, {}};
            for (; i < version.size() && isLetter(version[i]); ++i)
                part.text += static_cast<char>(std::tolower(static_cast<unsigned char>(version[i])));
            parts.push_back(std::move(part));
        } else {
            ++i;
        }
    }
    return parts;
}

int sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Digits without leading zeros: the longer is the larger.
int compareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

int rankOf(const std::string& word) {
    if (word == "dev") return 0;
    if (word == "alpha" || word == "a") return 1;
    if (word == "beta" || word == "b") return 2;
    if (word == "rc" || word == "c") return 4;
    return 3;  // preview, pre and words of their own
}

int compareWords(const std::string& a, const std::string& b) {
    const int rank = rankOf(a);
    if (rank != rankOf(b)) return rank < rankOf(b) ? -1 : 1;
    // "a" and "alpha" are one word; words of their own are ordered by their letters.
    return rank == 3 ? sign(a.compare(b)) : 0;
}

// The part of a version that ranks: a leading "v" ("v2.0") only marks it as a version, and build
// metadata after "+" names a build of the same version.
std::string_view rankedPart(std::string_view version) {
    const auto first = version.find_first_not_of(" \t\r\n");
    version.remove_prefix(first == std::string_view::npos ? version.size() : first);
    if (version.size() > 1 && (version[0] == 'v' || version[0] == 'V') && isDigit(version[1]))
        version.remove_prefix(1);
    return version.substr(0, version.find('+'));
}

}  // namespace

int compareFeedVersions(std::string_view a, std::string_view b) {
    const auto left = partsOf(rankedPart(a));
    const auto right = partsOf(rankedPart(b));
    const Part zero{true, {}};
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        const Part& x = i < left.size() ? left[i] : zero;
        const Part& y = i < right.size() ? right[i] : zero;
        if (x.number && y.number) {
            if (const int order = compareNumbers(x.text, y.text); order != 0) return order;
        } else if (!x.number && !y.number) {
            if (const int order = compareWords(x.text, y.text); order != 0) return order;
        } else {
            // A word where the other has a number (or has ended) starts a pre-release.
            return x.number ? 1 : -1;
        }
    }
    return 0;
}

}  // namespace platform::updater
