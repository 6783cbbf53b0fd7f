// The calendar date a text begins with, in one of three forms: "YYYY", "YYYY-MM" or
// "YYYY-MM-DD" (year 1000..9999, month 01..12, day 01..31, the day not checked against
// the month). Publication dates from packages, calibre, plug-ins and the user all pass
// through it. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta {

// Trims white space, then answers the longest of the three prefixes that fits, or
// nothing when the text does not begin with a year. What follows the prefix (a time,
// a zone, words) is ignored.
std::optional<std::string> date_prefix(std::string_view text);

}  // namespace kesta
