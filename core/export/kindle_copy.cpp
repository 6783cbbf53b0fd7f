/*
 * Goes through the books in order, picks one file for each by the preference table and has
 * rewrite_epub write the copy. A book without a suitable file adds a warning and the loop goes on.
 * A copy that fails ends the call, and the lists gathered so far are not returned.
 */
#include "core/export/kindle_copy.h"

#include <array>

#include "core/epub/rewrite_epub.h"
#include "core/ereader/book_file_choice.h"
#include "core/export/file_names.h"

namespace kesta {

namespace {

constexpr std::array<FormatChoice, 3> kKindleFormats = {
    {{FileFormat::epub, "epub"}, {FileFormat::pdf, "pdf"}, {FileFormat::txt, "txt"}}};

}  // namespace

std::string joined_warnings(const KindleCopies& copies) {
  std::string joined;
  for (const std::string& warning : copies.warnings) {
    if (!joined.empty()) joined += '\n';
    joined += warning;
  }
  return joined;
}

CoreResult<KindleCopies> write_kindle_copy(const std::vector<BookRecord>& books, const std::filesystem::path& folder) {
  KindleCopies copies;
  // Shared by the whole loop, so that books with the same title get different names.
  UniqueNames names;
  for (const BookRecord& book : books) {
    const std::optional<ChosenFile> chosen = choose_book_file(book, kKindleFormats);
    if (!chosen) {
      copies.warnings.push_back(
          no_file_warning(book, kKindleFormats, "\" has no EPUB, PDF or TXT file, which Send to Kindle needs."));
      continue;
    }
    const std::filesystem::path destination =
        folder / names.claim(sanitize_file_name(book.metadata.title), chosen->extension);
    std::optional<std::string> note = TRY(epub::rewrite_epub(book, *chosen->file, destination));
    if (note) copies.notes.push_back(std::move(*note));
    // Reached only once the copy is written.
    copies.files.push_back(destination);
  }
  return copies;
}

}  // namespace kesta
