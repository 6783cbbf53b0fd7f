/*
 * Adds a file to an existing book in two stages: the book file and perhaps a cover are written to
 * disk first, then one transaction records them. Content the library already holds never reaches
 * that point: it either refreshes this book or is refused. Because files precede their rows, an
 * UnrecordedFilesMark is held from before the first write until the transaction has ended, and a
 * failed transaction deletes what this call created.
 */
#include "core/calibre/attach_book_file.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/transaction.h"
#include "core/files/file_kind.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/stored_paths.h"
#include "core/store/unfinished_restore.h"

namespace kesta::calibre {
namespace fs = std::filesystem;

namespace {

// The covers of this book that exist now ("{uuid}.{ext}" in the covers folder): a cover
// written by this call may replace one of them, and those must survive a failure.
std::set<fs::path> existing_epub_covers(const Library& library, const std::string& uuid) {
  std::set<fs::path> found;
  if (!library.folder) return found;
  // The error code keeps a missing covers folder from throwing; the set is then simply empty.
  std::error_code ec;
  fs::directory_iterator it(*library.folder / "covers", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The dot must follow the uuid directly, so for uuid "ab" the name "ab.jpg" counts and
    // "ab2.jpg" does not. The size test comes first and keeps the index in range.
    if (name.size() > uuid.size() && name.compare(0, uuid.size(), uuid) == 0 && name[uuid.size()] == '.')
      found.insert(it->path());
  }
  return found;
}

}  // namespace

CoreResult<ImportOutcome> attach_book_file(Library& library, std::int64_t book_id, const fs::path& path) {
  std::optional<BookRecord> book = TRY(book_by_id(library, book_id));
  if (!book) return fail(book_not_found(book_id));

  SourceFile source = TRY(read_source_file(library, path));
  TRY(identify_uncopied_source(library, source));
  std::vector<std::string> notes;

  // The content hash decides, not the path. A hit in another book fails here, before anything is
  // written.
  if (auto holder = TRY(book_id_by_sha256(library, source.sha256))) {
    if (*holder != book_id)
      return fail(CoreError::invalid(fmt::format("{} is already in the library as book {}", path.string(), *holder)));
    TRY(refresh_existing_book(library, book_id, source, notes));
    // Read again because the refresh may have changed the record loaded above.
    std::optional<BookRecord> refreshed = TRY(book_by_id(library, book_id));
    if (!refreshed) return fail(book_not_found(book_id));
    return ImportOutcome{std::move(*refreshed), std::move(notes), false, {}};
  }

  // The file and cover take their names before the rows that name them commit.
  UnrecordedFilesMark mark = TRY(UnrecordedFilesMark::take(library.folder));
  StoredBookFile stored = TRY(store_book_file(library, source));

  std::optional<fs::path> cover;
  bool cover_is_new = false;
  if (!names_regular_file(book->cover_path) && source.plain_epub()) {
    // Must be listed before the cover is stored; afterwards the new cover would look like an old
    // one and be left behind on failure.
    const std::set<fs::path> before = existing_epub_covers(library, book->uuid);
    cover = store_epub_cover(library, source, book->uuid, notes);
    cover_is_new = cover && !before.contains(*cover);
  }

  const std::string stored_path = relative_stored_path(library.folder, stored.path);
  // TRY returns from the lambda only, so a failing statement lands in `written` and the cleanup
  // below still runs.
  auto written = db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    TRY(insert_file_row(library.conn, book_id, source, stored_path));
    if (cover)
      TRY(library.conn.execute("UPDATE books SET cover_path = ?1 WHERE id = ?2",
                               relative_stored_path(library.folder, *cover), book_id));
    return {};
  });
  if (!written.ok()) {
    std::error_code ignored;
    // When `created` is false the file was there before this call and other rows may rely on it,
    // so it stays.
    if (stored.created) fs::remove(stored.path, ignored);
    if (cover_is_new) fs::remove(*cover, ignored);
    mark.give_back(library.conn);
    return fail(std::move(written).error());
  }
  // Given back only after the commit: a run killed earlier leaves the mark, by which the next
  // opening removes files no row names.
  mark.give_back(library.conn);

  std::optional<BookRecord> attached = TRY(book_by_id(library, book_id));
  if (!attached) return fail(book_not_found(book_id));
  ImportOutcome outcome{std::move(*attached), std::move(notes), false, {}};
  // Lists only files new on disk, so that a caller whose outer transaction fails to commit can
  // delete them, as import_calibre_book does.
  if (stored.created) outcome.written.push_back(stored.path);
  if (cover_is_new) outcome.written.push_back(*cover);
  return outcome;
}

}  // namespace kesta::calibre
