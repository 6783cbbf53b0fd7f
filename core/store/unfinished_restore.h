// The mark a restore leaves in the library folder while it places files, and the tidying
// that follows a restore which was killed: a restore renames each book file (and cover)
// under its final name before the book's transaction commits, so a run killed in between
// leaves files no row names. An import and a download from the account name their files
// the same way and take the same mark (UnrecordedFilesMark). The tidying runs at the
// library's opening, before anything else uses the folder; one thread.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/store/library.h"

namespace kesta {

// Writes the mark kUnfinishedRestoreMark (an empty file). Error: Io with the system's message.
CoreResult<void> mark_restore_started(const std::filesystem::path& folder);
// Removes the mark; a mark that cannot be removed only costs a later tidying.
void mark_restore_finished(const std::filesystem::path& folder);

// The mark held while files take their final names in books/ or covers/ before the rows
// that name them commit: a run killed in between leaves it, and the next opening removes
// what no row names. Taken before the first name, given back once the rows are
// committed. A mark that was there already (a restore's, an outer import's, one the last
// tidying could not finish) is left to its owner or to the next opening, and so is one
// taken inside a transaction that is still open when it is given back: only its commit
// makes the files named. Creating and removing an empty file, never flushed: it guards
// against a killed process, whose writes the system still makes.
class UnrecordedFilesMark {
 public:
  // Nothing to mark for a library without a folder. Error: Io with the system's message.
  static CoreResult<UnrecordedFilesMark> take(const OptionalFolder& folder);
  // Removes the mark when this one made it and `conn` has no transaction open.
  void give_back(const db::Connection& conn);

 private:
  std::optional<std::filesystem::path> owned_;
};

// When the mark is there: removes the book files named by a content address
// ("books/{first two digits}/{SHA-256}.{ext}") whose SHA-256 no files row and no removed
// book's snapshot holds, and the covers named for a book ("covers/{uuid}-{12 digits}.{ext}"
// or "covers/{uuid}.{ext}") whose uuid no book and no removed book has and whose name no
// book's cover path holds; then the mark. Regular files only, links are not followed; anything else stays. A
// failure to read is passed over and leaves the mark for the next opening.
void remove_files_of_unfinished_restore(Library& library);

}  // namespace kesta
