// What a path names, asked without failing: for checks that only decide whether a file
// is used (a book's cover, a stored copy) and take anything unusual, an unreadable
// folder included, as "not there". Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kesta {

// A regular file is at `path`, links followed; false for anything else and on any error.
bool is_regular_file_at(const std::filesystem::path& path);
// The same for a path that may be absent (a book's cover): false when there is none.
bool names_regular_file(const std::optional<std::string>& path);

}  // namespace kesta
