#pragma once

#include <string_view>

namespace platform::updater {

// Orders versions as update feeds write them: runs of digits compare as numbers, a missing
// number counts as 0 ("1.0" = "1.0.0"), and a word starts a pre-release that ranks below its
// release: dev < alpha (a) < beta (b) < preview (pre) < rc (c), other words among those by their
// letters, case ignored. Separators (".", "-", "_", blanks) only divide. A leading "v" ("v2.0") is
// not part of the version, and build metadata after "+" does not rank ("1.0+build5" = "1.0").
// -1, 0 or 1.
int compareFeedVersions(std::string_view a, std::string_view b);

}  // namespace platform::updater
