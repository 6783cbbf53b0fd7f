// Names derived from library data for files the program writes. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

// The lower-cased extension of the last component of a path (after the last "/" or
// "\") when it has 1 to 5 ASCII letters or digits; otherwise "jpg". Chooses the
// extension of stored cover files.
std::string short_extension(std::string_view path);

}  // namespace kesta
