// The copies of books prepared for a Kindle: for each book its EPUB, PDF or TXT file (in
// this order of preference; Send to Kindle takes no other), an EPUB carrying the
// library's metadata and cover, named after the title and unique within the call. Books
// without such a file get a warning instead.
//
// The caller makes the working folder (a private WorkFolder, "kesta-send-to-kindle-…"),
// sends or hands over the copies, and the folder goes with everything in it. Runs on a
// blocking-pool thread without the Library lock: the books are snapshots.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/book_record.h"

namespace kesta {

struct KindleCopies {
  std::vector<std::filesystem::path> files;  // one per book with a file, in book order
  std::vector<std::string> warnings;         // "\"{title}\" {reason}", one per book without
  std::vector<std::string> notes;            // the copies' own notes (edits or cover not applied)
};

inline constexpr std::string_view kKindleWorkFolderPrefix = "kesta-send-to-kindle-";

// Writes the copies into `folder`, which exists. A copy that cannot be written ends the
// call with its Io error; what was written stays for the caller to remove.
// The warnings one per line: what a call that made no copy at all answers.
std::string joined_warnings(const KindleCopies& copies);

CoreResult<KindleCopies> write_kindle_copy(const std::vector<BookRecord>& books, const std::filesystem::path& folder);

}  // namespace kesta
