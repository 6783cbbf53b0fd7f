/*
 * Collects the book records for a delivery and finds the library's settings folder, failing with a
 * sentence when either is lacking.
 */
#include "app/commands/library_delivery.h"

#include <optional>
#include <string>

#include "core/store/books_reader.h"

namespace kesta::app {

CoreResult<std::vector<BookRecord>> books_for_delivery(Library& library, const std::vector<std::int64_t>& ids) {
  std::vector<BookRecord> books;
  books.reserve(ids.size());
  for (std::int64_t id : ids) {
    std::optional<BookRecord> book = TRY(book_by_id(library, id));
    // Returning here drops the records gathered so far, so a caller never gets a partial list.
    if (!book) return fail(CoreError::invalid("book " + std::to_string(id) + " not found"));
    books.push_back(std::move(*book));
  }
  return books;
}

CoreResult<std::filesystem::path> settings_folder(const Library& library) {
  if (!library.folder) return fail(CoreError::invalid("this library has no folder for settings"));
  return *library.folder;
}

}  // namespace kesta::app
