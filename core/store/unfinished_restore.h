// The mark a restore leaves in the library folder while it places files, and the tidying
// that follows a restore which was killed: a restore renames each book file (and cover)
// under its final name before the book's transaction commits, so a run killed in between
// leaves files no row names. Runs at the library's opening, before anything else uses
// the folder; one thread.
#pragma once

#include <filesystem>

#include "core/base/core_error.h"
#include "core/store/library.h"

namespace kesta {

// Writes the mark kUnfinishedRestoreMark (an empty file). Error: Io with the system's message.
CoreResult<void> mark_restore_started(const std::filesystem::path& folder);
// Removes the mark; a mark that cannot be removed only costs a later tidying.
void mark_restore_finished(const std::filesystem::path& folder);

// When the mark is there: removes the book files named by a content address
// ("books/{first two digits}/{SHA-256}.{ext}") whose SHA-256 no files row and no removed
// book's snapshot holds, and the covers named for a book ("covers/{uuid}-{12 digits}.{ext}")
// whose uuid no book and no removed book has and whose name no book's cover path holds;
// then the mark. Regular files only, links are not followed; anything else stays. A
// failure to read is passed over and leaves the mark for the next opening.
void remove_files_of_unfinished_restore(Library& library);

}  // namespace kesta
