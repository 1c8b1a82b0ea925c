#pragma once

#include <optional>
#include <string>

#include "library/LibraryDate.h"

namespace kova {

// The library screen's three date styles, from locale skeletons, so each locale keeps its own
// order, separators, month names and 12- or 24-hour clock.
namespace LibraryFormat {

enum class Style {
    day,       // yMMMd: "Mar 5, 2024"
    shortDay,  // yyMMdd: "03/05/24"
    dayTime,   // MMMdjmm: "Mar 5, 9:41 PM"
    yearDayTime,         // yMMMdjmm: "Mar 5, 2024, 9:41 PM"
    yearDayTimeSeconds,  // yMMMdjmmss: "Mar 5, 2024, 9:41:07 PM"
};

// In the process's default locale and time zone; the formatters are made once, on first use.
std::string format(Style style, LibraryDate date);
// Makes those formatters now, on any thread: the listing's read does, so the first rows painted
// do not load the locale's data on the interface thread. Cheap once made.
void prepare();
// In the named ICU locale ("en_US", "de_DE") and time zone ("UTC"); for tests and previews.
std::string format(Style style, LibraryDate date, const std::string& locale, const std::string& timeZone);

inline std::string day(LibraryDate date) { return format(Style::day, date); }
inline std::string shortDay(LibraryDate date) { return format(Style::shortDay, date); }
inline std::string dayTime(LibraryDate date) { return format(Style::dayTime, date); }

}  // namespace LibraryFormat

}  // namespace kova
