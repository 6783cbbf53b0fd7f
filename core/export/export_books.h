// Writing the stored files of chosen books into one folder under readable names
// ("{title} - {first author}.{ext}", then " (2)", " (3)", …), each EPUB with the
// library's metadata and cover. Nothing that was already in the folder is ever
// overwritten, and one file's failure does not stop the others.
// Runs on the calling job's thread; the caller holds the Library lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/book_record.h"

namespace kesta {

struct ExportReport {
  std::uint64_t files = 0;            // written, plain copies with a note included
  std::vector<std::string> problems;  // "\"{title}\" ({ext}): {reason}", in export order
  std::vector<std::string> notes;     // the copies' notes, in export order
};

// Every file of every book, in order (a book listed twice is written twice), after
// remove_abandoned_export_copies. The folder is expected to have passed check_export_folder.
// A copy the folder itself refuses (its disk is full, it may not be written there) ends
// the export: that sentence (place_errors.h) is the last problem, without a book's
// title, and the copies already placed stay.
ExportReport export_books_into(const std::vector<BookRecord>& books, const std::filesystem::path& folder);

// Removes the staged copies ("." + a file name with an extension + ".tmp-" + six letters
// or digits) that an export killed while it wrote left in the folder, as the records of
// the files it made name them (write_records.h), and nothing else: a file of such a name
// that no record names as it is now (the user's own, one put where a recorded copy was)
// stays, as do links and the copies another export is still writing.
void remove_abandoned_export_copies(const std::filesystem::path& folder);
// Whether a file name is one of the staged copies just described.
bool is_export_copy_temp_name(std::string_view name);

// The extension an exported file gets: the lower-cased text after the last full stop
// of the stored name, or "bin" when the name has none (or only a leading one, or an
// empty one).
std::string export_extension(std::string_view stored_path);

}  // namespace kesta
