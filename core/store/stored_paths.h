// Stored paths: how files and covers are named in the database. A file below the
// library folder is stored relative to it with "/" separators, so the whole folder
// can move; anything else is stored as its full path. Pure functions apart from
// to_stored_path (which looks at the disk) and migrate_stored_paths (which writes, in
// a transaction of its own); callers of those hold the Library lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta {

using OptionalFolder = std::optional<std::filesystem::path>;

// The stored form of a full path: the components below the folder joined with "/"
// (the empty text for the folder itself), or the whole path as text when there is no
// folder or the path lies outside it. Bytes that are not UTF-8 become U+FFFD.
std::string relative_stored_path(const OptionalFolder& folder, const std::filesystem::path& path);

// The full path of a stored path: joined to the folder when relative and there is a
// folder; otherwise the stored text unchanged.
std::string full_path(const OptionalFolder& folder, std::string_view stored);

// The current stored form of an older stored path, or none when it stays as it is.
// tail_length is 3 for book files (books/ab/name) and 2 for covers (covers/name): an
// absolute path outside the folder whose file is gone, and whose last components name
// an existing file under the folder's books or covers, is taken as a library that was
// moved as a whole.
std::optional<std::string> to_stored_path(const std::filesystem::path& folder, std::string_view stored,
                                          std::size_t tail_length);

// Brings every stored path of files and books.cover_path to the current form, in one
// transaction; writes nothing when nothing changes.
CoreResult<void> migrate_stored_paths(db::Connection& conn, const std::filesystem::path& folder);

}  // namespace kesta
