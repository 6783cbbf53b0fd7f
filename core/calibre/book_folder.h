// The folder of one calibre book and the files in it that the import takes. Folder
// names come from metadata.db, which is outside input: a folder is used only when it
// lies inside the calibre library folder once links and ".." are resolved, and a file
// or cover.jpg that is a link is followed only when it stays inside its book folder.
// Blocking file-system work; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"

namespace kesta::calibre {

// The accepted book-file extensions, compared in ASCII lower case.
bool is_book_file_name(std::string_view name);

// The calibre library folder joined with a book's `path`. Fails with an Invalid error
// when the path is absolute, holds a NUL byte, or leads outside the library folder (or
// to the library folder itself) after resolving links and "..". The folder need not
// exist; a part of it that exists but cannot be looked at fails with Io.
CoreResult<std::filesystem::path> calibre_book_folder(const std::filesystem::path& library, std::string_view book_path);

// The entries of a book folder whose names carry an accepted extension, in ascending
// path order (names compared by their bytes). A folder that does not exist or is not a
// directory lists nothing; a listing that cannot be read fails with Io.
CoreResult<std::vector<std::filesystem::path>> list_book_files(const std::filesystem::path& folder);

// Whether the path, with its links resolved, stays inside the folder. A path that does
// not exist is judged by what exists of it; one that cannot be resolved does not stay.
bool stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The Invalid error for a listed file that is a link leading out of its book folder.
CoreError outside_book_folder(const std::filesystem::path& file);

// The book folder's "cover.jpg" when it is a regular file inside the folder; a link is
// followed only when its target stays in the folder.
std::optional<std::filesystem::path> calibre_cover_file(const std::filesystem::path& folder);

}  // namespace kesta::calibre
