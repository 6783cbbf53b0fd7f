// Where exports may go. Exports and backups never write into the library's own folder,
// and a single exported file is never written over its own source: check_export_folder
// refuses a folder that is the library folder or lies inside it, export_file_to writes
// one book file to a path the user chose after refusing the library and the source.
// Paths are compared in their canonical form (links resolved), and the source also by
// device and inode, so a hard link or a symbolic link to it is refused as well.
// Runs on the calling job's thread; the caller holds the Library lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/core_error.h"
#include "core/store/book_record.h"
#include "core/store/stored_paths.h"

namespace kesta {

// Io when the folder cannot be resolved or is no folder; Invalid "That folder belongs to
// Kesta's library. Choose another one" when it lies inside the library folder (a library
// folder that cannot be resolved skips that test).
CoreResult<void> check_export_folder(const std::filesystem::path& folder, const OptionalFolder& library_folder);

// The note of the copy (rewrite_epub), or: Invalid "Choose a file name to save to" (no
// parent folder), check_export_folder's errors for the parent, Io when the source cannot
// be resolved, Invalid "That file belongs to Kesta's library. Choose another place",
// Invalid "That is the file itself. Choose another place or name", Io from the copy.
// An existing file at the destination is replaced only by a complete copy, and only when
// it is a regular file or a symbolic link to one (the file it leads to is replaced, and
// the link stays): anything else there is left as it is (not_regular_file).
CoreResult<std::optional<std::string>> export_file_to(const BookRecord& book, const FileRecord& file,
                                                      const std::filesystem::path& destination,
                                                      const OptionalFolder& library_folder);

}  // namespace kesta
