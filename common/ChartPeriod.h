#pragma once

#include <string>

namespace common {

// Every value other than Day to Year behaves as Hour.
enum class ChartPeriod : int {
    Hour = 1,
    Day = 2,
    Week = 3,
    Month = 4,
    Year = 5,
};

// "Hour", "Day", "Week", "Month" or "Year".
std::string PeriodToString(ChartPeriod period);

}  // namespace common
