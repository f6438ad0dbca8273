/*
 * Names a chart period; any value outside Day to Year, Hour included, gives "Hour".
 */
#include "common/ChartPeriod.h"

namespace common {

std::string PeriodToString(ChartPeriod period) {
    switch (period) {
    case ChartPeriod::Day: return "Day";
    case ChartPeriod::Week: return "Week";
    case ChartPeriod::Month: return "Month";
    case ChartPeriod::Year: return "Year";
    default: return "Hour";
    }
}

}  // namespace common
