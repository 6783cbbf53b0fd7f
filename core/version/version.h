// The program's own version, fixed when it is built: what the settings view shows, what
// a backup records as the program that made it and what an update is compared with.
// The text is a semantic version. It lives in a library of its own (kesta-version) so
// that a program can be linked with another one. Any thread.
#pragma once

#include <string_view>

namespace kesta {

std::string_view kesta_version();

}  // namespace kesta
