// The program's own version, fixed when it is built: what the settings view shows and
// what a backup records as the program that made it. Any thread.
#pragma once

#include <string_view>

namespace kesta {

inline constexpr std::string_view kKestaVersion = "1.3.0";

}  // namespace kesta
