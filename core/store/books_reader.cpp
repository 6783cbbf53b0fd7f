#include "core/store/books_reader.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <unordered_map>

#include "core/base/large_pages.h"
#include "core/store/stored_json_scan.h"
#include "core/sync/account_files.h"
#include "core/text/ascii.h"

namespace kesta {

const std::string_view kBookColumns =
    "SELECT id, uuid, metadata, added_at, starred, status, rating, cover_path, position FROM books";
const std::string_view kFileColumns = "SELECT id, format, protection, path, size, sha256, book_id FROM files";

namespace {

std::string with_suffix(std::string_view columns, std::string_view suffix) {
  std::string sql(columns);
  sql += suffix;
  return sql;
}

// Sync names a cover that came from the account by the image's SHA-256 and sets the
// path before the image has arrived, so such a cover counts only once its file is
// there. Every other stored cover path is reported as it stands.
std::optional<std::string> readable_cover(const OptionalFolder& folder, std::optional<std::string_view> stored) {
  if (!stored) return std::nullopt;
  std::string path = full_path(folder, *stored);
  std::string_view stem = file_stem(stored_file_name(path));
  if (stem.size() == 64 && is_lower_hex(stem)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) return std::nullopt;
  }
  return path;
}

}  // namespace

CoreResult<BooksRow> books_row(const db::Statement& row) {
  BooksRow out;
  out.id = TRY(row.get<std::int64_t>(0));
  out.uuid = TRY(row.get<std::string_view>(1));
  out.metadata = TRY(row.get<std::string_view>(2));
  out.added_at = TRY(row.get<std::string_view>(3));
  out.starred = TRY(row.get<std::int64_t>(4));
  out.status = TRY(row.get<std::string_view>(5));
  out.rating = TRY(row.get<std::optional<std::int64_t>>(6));
  out.cover_path = TRY(row.get<std::optional<std::string_view>>(7));
  out.position = TRY(row.get<std::optional<std::string_view>>(8));
  return out;
}

namespace {

// A FileRecord from a row of kFileColumns, its path made by path_of from the stored
// text (so a full path is formed without copying the stored one first).
template <class PathOf>
CoreResult<FileRecord> file_of_row(const db::Statement& row, PathOf path_of) {
  FileRecord file;
  file.id = TRY(row.get<std::int64_t>(0));
  file.format = format_from_text(TRY(row.get<std::string_view>(1)));
  file.protection = protection_from_text(TRY(row.get<std::string_view>(2)));
  file.path = path_of(TRY(row.get<std::string_view>(3)));
  file.size = TRY(row.get<std::uint64_t>(4));
  file.sha256 = TRY(row.get<std::string>(5));
  return file;
}

CoreResult<FileRecord> file_with_full_path(const Library& library, const db::Statement& row) {
  return file_of_row(row, [&](std::string_view stored) { return full_path(library.folder, stored); });
}

}  // namespace

CoreResult<FileRecord> file_from_row(const db::Statement& row) {
  return file_of_row(row, [](std::string_view stored) { return std::string(stored); });
}

CoreResult<std::vector<FileRecord>> files_of_book(Library& library, db::Statement& query) {
  std::vector<FileRecord> files;
  while (TRY(query.step())) files.push_back(TRY(file_with_full_path(library, query)));
  return files;
}

namespace {

// The record is built in place, so listing a large library moves no records around,
// and in two steps, so a book the filter drops costs only what the filter looks at.

// The reading status and the star.
void fill_marks(const BooksRow& row, BookRecord& book) {
  book.status = parse_reading_status(row.status).value_or(ReadingStatus::none);
  book.starred = row.starred != 0;
}

// The fields a Filter tests: metadata, status and star. Fails only when the metadata
// cannot be read.
CoreResult<void> fill_filtered_fields(const BooksRow& row, BookRecord& book) {
  book.metadata = TRY(parse_metadata(row.metadata));
  fill_marks(row, book);
  return {};
}

void fill_other_fields(Library& library, const BooksRow& row, std::vector<FileRecord> files, BookRecord& book) {
  book.id = row.id;
  book.uuid = std::string(row.uuid);
  book.added_at = std::string(row.added_at);
  if (row.rating) book.rating = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*row.rating, 0, 5));
  book.cover_path = readable_cover(library.folder, row.cover_path);
  if (row.position) book.position = parse_stored_position(*row.position);
  book.files = std::move(files);
}

// With `copy_written`, the metadata's written text when the quick reader takes the stored
// one, the record's metadata then left empty; else (or when it does not) the metadata
// read into the record. The marks are filled either way.
CoreResult<std::optional<std::string_view>> fill_read_fields(const BooksRow& row, bool copy_written,
                                                             stored_json::MetadataScratch& scratch, BookRecord& book) {
  std::optional<std::string_view> written;
  if (copy_written) written = stored_json::written_metadata(row.metadata, scratch);
  if (written) {
    fill_marks(row, book);
  } else {
    TRY(fill_filtered_fields(row, book));
  }
  return written;
}

// The rest of the record; a book without files here takes its files from the change log.
CoreResult<void> fill_rest(Library& library, const BooksRow& row, std::vector<FileRecord> files, BookRecord& book) {
  fill_other_fields(library, row, std::move(files), book);
  if (book.files.empty()) TRY(sync::account_files_of_book(library, std::span<BookRecord>(&book, 1)));
  return {};
}

}  // namespace

CoreResult<BookRecord> book_from_row(Library& library, const BooksRow& row, std::vector<FileRecord> files) {
  BookRecord book;
  TRY(fill_filtered_fields(row, book));
  fill_other_fields(library, row, std::move(files), book);
  return book;
}

CoreResult<std::int64_t> count_books(Library& library) {
  return TRY(library.conn.query_value<std::int64_t>("SELECT COUNT(*) FROM books")).value_or(0);
}

namespace {

using EachListedBook = std::function<CoreResult<void>(BookRecord&, std::optional<std::string_view>)>;

// The loop behind for_each_book and for_each_listed_book; with `copy_written` a book
// comes with its metadata's written text, made without parsing the metadata whenever
// the quick reader takes the stored text (and `filter` is then the empty one).
CoreResult<void> each_book(Library& library, const Filter& filter, bool copy_written, const EachListedBook& each) {
  // Two statements for the whole library rather than one files query per book, stepped
  // side by side in book order (the files by their book's index): a book's files are read
  // when the book is, so no file of a long library waits in memory for its book.
  db::Statement files = TRY(library.conn.prepare(with_suffix(kFileColumns, " ORDER BY book_id, id")));
  bool file_waiting = TRY(files.step());
  FilterMatcher matcher(filter);
  db::Statement query = TRY(library.conn.prepare(with_suffix(kBookColumns, " ORDER BY id")));
  stored_json::MetadataScratch scratch;
  while (TRY(query.step())) {
    BooksRow row = TRY(books_row(query));
    BookRecord book;
    std::optional<std::string_view> written = TRY(fill_read_fields(row, copy_written, scratch, book));
    const bool wanted = written || matcher.matches(book);
    // The files up to this book's: those of a book the filter drops, or of no book, pass.
    std::vector<FileRecord> book_files;
    for (; file_waiting; file_waiting = TRY(files.step())) {
      std::int64_t book_id = TRY(files.get<std::int64_t>(6));
      if (book_id > row.id) break;
      if (wanted && book_id == row.id) book_files.push_back(TRY(file_with_full_path(library, files)));
    }
    if (!wanted) continue;
    TRY(fill_rest(library, row, std::move(book_files), book));
    // The row's texts (and the scratch) stay as they are for the call: the books statement
    // steps only after it.
    TRY(each(book, written));
  }
  return {};
}

// The book with that id handed to `each` as each_book hands it; false when there is none.
CoreResult<bool> one_book(Library& library, std::int64_t book_id, bool copy_written, const EachListedBook& each) {
  static const std::string book_sql = with_suffix(kBookColumns, " WHERE id = ?1");
  static const std::string files_sql = with_suffix(kFileColumns, " WHERE book_id = ?1 ORDER BY id");
  db::Statement query = TRY(library.conn.prepare_cached(book_sql));
  TRY(query.bind_all(book_id));
  if (!TRY(query.step())) return false;
  // The row's texts stay readable while the other queries run: this statement does not
  // step again.
  BooksRow row = TRY(books_row(query));
  BookRecord book;
  stored_json::MetadataScratch scratch;
  std::optional<std::string_view> written = TRY(fill_read_fields(row, copy_written, scratch, book));
  std::vector<FileRecord> files;
  {
    db::Statement files_query = TRY(library.conn.prepare_cached(files_sql));
    TRY(files_query.bind_all(book_id));
    files = TRY(files_of_book(library, files_query));
  }
  TRY(fill_rest(library, row, std::move(files), book));
  TRY(each(book, written));
  return true;
}

}  // namespace

CoreResult<std::optional<BookRecord>> book_by_id(Library& library, std::int64_t book_id) {
  std::optional<BookRecord> found;
  TRY(one_book(library, book_id, false, [&](BookRecord& book, std::optional<std::string_view>) -> CoreResult<void> {
    found = std::move(book);
    return {};
  }));
  return found;
}

CoreResult<bool> listed_book_by_id(Library& library, std::int64_t book_id, const EachListedBook& each) {
  return one_book(library, book_id, true, each);
}

CoreResult<void> for_each_book(Library& library, const Filter& filter,
                               const std::function<CoreResult<void>(BookRecord&)>& each) {
  return each_book(library, filter, false,
                   [&](BookRecord& book, std::optional<std::string_view>) { return each(book); });
}

CoreResult<void> for_each_listed_book(Library& library, const EachListedBook& each) {
  return each_book(library, Filter{}, true, each);
}

CoreResult<void> for_each_newest_book(Library& library, const Filter& filter, std::size_t count,
                                      const std::function<CoreResult<void>(BookRecord&)>& each) {
  if (count == 0) return {};
  // The order is read first (ids only, small), then each book whole, one by one.
  std::vector<std::int64_t> ids;
  {
    db::Statement query = TRY(library.conn.prepare("SELECT id FROM books ORDER BY added_at DESC, id DESC"));
    while (TRY(query.step())) ids.push_back(TRY(query.get<std::int64_t>(0)));
  }
  FilterMatcher matcher(filter);
  std::size_t handed = 0;
  for (std::int64_t id : ids) {
    std::optional<BookRecord> book = TRY(book_by_id(library, id));
    if (!book || !matcher.matches(*book)) continue;
    TRY(each(*book));
    if (++handed == count) break;
  }
  return {};
}

CoreResult<std::vector<BookRecord>> select_books(Library& library, const Filter& filter) {
  std::vector<BookRecord> books;
  books.reserve(static_cast<std::size_t>(TRY(count_books(library))));
  prefer_large_pages(books.data(), books.capacity() * sizeof(BookRecord));
  TRY(for_each_book(library, filter, [&](BookRecord& book) -> CoreResult<void> {
    books.push_back(std::move(book));
    return {};
  }));
  return books;
}

CoreResult<bool> book_exists(Library& library, std::int64_t book_id) {
  std::optional<bool> exists =
      TRY(library.conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1)", book_id));
  return exists.value_or(false);
}

CoreResult<bool> book_uuid_exists(Library& library, std::string_view uuid) {
  std::optional<bool> exists =
      TRY(library.conn.query_value<bool>("SELECT EXISTS (SELECT 1 FROM books WHERE uuid = ?1)", uuid));
  return exists.value_or(false);
}

CoreResult<std::optional<std::string>> stored_metadata(Library& library, std::int64_t book_id) {
  return library.conn.query_value<std::string>("SELECT metadata FROM books WHERE id = ?1", book_id);
}

}  // namespace kesta
