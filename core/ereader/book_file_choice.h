// Which of a book's files goes to an e-reader or a Kindle, why a book has none, and the
// names its copies get within one run. Shared by the reader copy and the Kindle copy,
// which differ only in their formats and in the sentence for a book without any of them.
// Pure apart from looking at the chosen files on disk; any thread.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/store/book_record.h"

namespace kesta {

struct FormatChoice {
  FileFormat format;
  std::string_view extension;  // the copy's, whatever the stored file is called
};

struct ChosenFile {
  const FileRecord* file;  // points into the book
  std::string_view extension;
};

// For each format in order: the book's first file of that format without protection,
// taken when it is a regular file on disk (links followed); otherwise the next format.
// A second file of the same format is never tried.
std::optional<ChosenFile> choose_book_file(const BookRecord& book, std::span<const FormatChoice> formats);

// The warning for a book that got no file: "\"{title}\" " and the reason, judged by its
// first file of the first of the formats it has any file of: "is protected by DRM.",
// "has a file that cannot be read." or "is missing its file on disk."; `none_tail` (which
// starts with the closing quotation mark) when it has no file of these formats at all.
std::string no_file_warning(const BookRecord& book, std::span<const FormatChoice> formats, std::string_view none_tail);

// File names given out in one run, unique without regard to letter case (Unicode
// lower case): "{base}.{ext}", then "{base} (2).{ext}", "{base} (3).{ext}", …
class UniqueNames {
 public:
  std::string claim(const std::string& base, std::string_view extension);

 private:
  std::set<std::string> used_;
};

}  // namespace kesta
