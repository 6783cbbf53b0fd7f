// What a path names, asked without failing: for checks that only decide whether a file
// is used (a book's cover, a stored copy) and take anything unusual, an unreadable
// folder included, as "not there". Any thread.
#pragma once

#include <filesystem>

namespace kesta {

// A regular file is at `path`, links followed; false for anything else and on any error.
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace kesta
