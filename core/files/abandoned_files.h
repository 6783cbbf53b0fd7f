// Files a run writes under a temporary name and renames when they are complete (an
// export's staged copies, a backup's ".part" archive, a copy on an e-reader), and the
// tidying by which a later run of the same work removes what a killed run left. A writer
// holds an advisory lock on its file while it works; the system drops it however the
// process ends, so a file whose lock is free has no writer any more. Beside a backup or
// an export, in a folder of the user's, the tidying goes by the records of the files the
// program made (write_records.h), never by a name alone. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

// Takes the lock for a file the caller has just created and keeps open as `fd` (held
// until that descriptor is closed). Fails with Io "No such file or directory" when the
// file at `path` is no longer the one open: another run's tidying took it in the moment
// between its creation and the lock. Folders are held the same way. A file system without such locks is no failure.
CoreResult<void> hold_new_file(int fd, const std::filesystem::path& path);

// Removes the regular files directly in `folder` whose names `ours` accepts and whose lock
// no writer holds: for a folder whose files of such names are all the program's own.
// Links, folders and every other name stay; a folder that cannot be read is passed over:
// the tidying never fails the work that does it.
void remove_abandoned_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours);

// Whether `path` names (without following a link) the file open as `fd`.
bool names_open_file(int fd, const std::filesystem::path& path);

// Whether the text is a uuid in the hyphenated lower-case form new_uuid_v4 writes.
bool is_written_uuid(std::string_view text);

}  // namespace kesta
