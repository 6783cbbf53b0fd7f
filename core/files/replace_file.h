// Writing a whole file so that a crash or a full disk never leaves a half-written one
// in its place: the bytes go to a temporary file in the same folder, which is flushed
// to the disk and then renamed over the destination. Any thread; callers serialise
// writers of the same path themselves.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

// Creates or replaces path with bytes. On failure the destination is as it was and
// the temporary file is gone; the error is Io with the system's message.
CoreResult<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// write_file_replacing for a file that a database row is about to name (a cover set by
// hand, or a calibre book's): its folder's entries are flushed too (flush_new_name), so
// that the name, as the bytes, is on the disk before the row commits. On a failure
// after the rename the file stays.
CoreResult<void> write_named_file(const std::filesystem::path& path, std::string_view bytes, bool folder_made);

// Asks the system to put a folder's entries (a rename into it) on the disk.
CoreResult<void> flush_folder(const std::filesystem::path& folder);

// Asks the system to put a file's bytes on the disk: for a file another writer made and
// left unflushed (SQLite's VACUUM INTO flushes nothing), before it takes its name.
CoreResult<void> flush_file(const std::filesystem::path& path);

// Puts a name just placed in `folder` on the disk before anything that names it is
// committed: the folder's entries and, when the folder itself was just made
// (`folder_made`), its parent's entries too.
CoreResult<void> flush_new_name(const std::filesystem::path& folder, bool folder_made);

// Removes the temporary files (is_staged_temp_name) an interrupted writer left in the folder and in the
// folders below it (links are not followed); every other entry stays. A folder that
// is missing or cannot be read is passed over: the sweep is a tidying, never a
// failure.
void remove_leftover_temp_files(const std::filesystem::path& folder);

// Removes every entry directly in the folder that is not a folder (a link is removed
// itself, never followed), but for the names `keep` answers true for: a folder whose
// files only live while a writer of this process holds them (downloads/). A folder that
// is missing or cannot be read is passed over, as above.
void remove_loose_files(const std::filesystem::path& folder,
                        const std::function<bool(const std::filesystem::path& name)>& keep = {});

}  // namespace kesta
