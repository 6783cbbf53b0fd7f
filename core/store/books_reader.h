// Reading books: one by id, or all of them narrowed by a Filter, as BookRecords with
// their files (full paths) and, for books without a file here, the files the account
// holds. Called with the Library lock held; only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/statement.h"
#include "core/store/book_record.h"
#include "core/store/filter.h"
#include "core/store/library.h"

namespace kesta {

// The book with that id, or none (a missing book is no error here).
CoreResult<std::optional<BookRecord>> book_by_id(Library& library, std::int64_t book_id);
// Every book that matches, in ascending id. One unreadable book fails the whole list.
CoreResult<std::vector<BookRecord>> select_books(Library& library, const Filter& filter);
// The same books handed one at a time to `each`, each record living only for its call,
// so a long list is never held whole; the first failure (a book's or `each`'s) ends it.
CoreResult<void> for_each_book(Library& library, const Filter& filter,
                               const std::function<CoreResult<void>(BookRecord&)>& each);
// Every book, as for_each_book hands them, for a caller that writes each book's metadata
// out in its stored JSON form (append_metadata_json's). A book comes with that text,
// valid for the call, and an empty record metadata: the stored text as it stands when
// the store wrote it, else made from it without building the record. A stored text only
// the strict reader reads comes read into the record, as for_each_book reads it, with
// no text.
CoreResult<void> for_each_listed_book(
    Library& library, const std::function<CoreResult<void>(BookRecord&, std::optional<std::string_view>)>& each);
// The book with that id, handed to `each` as for_each_listed_book hands books; false
// (and no call) when there is none.
CoreResult<bool> listed_book_by_id(
    Library& library, std::int64_t book_id,
    const std::function<CoreResult<void>(BookRecord&, std::optional<std::string_view>)>& each);
// The first `count` books that match in the order of their adding, newest first (of two
// added at the same time, the greater id first), handed to `each` like for_each_book.
// Reads only those books (and the ones the filter passes over on the way), so the newest
// books of a long library are at hand long before the whole list.
CoreResult<void> for_each_newest_book(Library& library, const Filter& filter, std::size_t count,
                                      const std::function<CoreResult<void>(BookRecord&)>& each);
// How many books the library holds.
CoreResult<std::int64_t> count_books(Library& library);

CoreResult<bool> book_exists(Library& library, std::int64_t book_id);
CoreResult<bool> book_uuid_exists(Library& library, std::string_view uuid);
// The book's metadata column as stored, or none for a missing book.
CoreResult<std::optional<std::string>> stored_metadata(Library& library, std::int64_t book_id);

// The nine columns of a books row as read, its texts viewing the statement's current
// row: valid until the statement steps again.
struct BooksRow {
  std::int64_t id = 0;
  std::string_view uuid;
  std::string_view metadata;
  std::string_view added_at;
  std::int64_t starred = 0;
  std::string_view status;
  std::optional<std::int64_t> rating;
  std::optional<std::string_view> cover_path;
  std::optional<std::string_view> position;
};

// "SELECT id, uuid, metadata, added_at, starred, status, rating, cover_path, position FROM books"
extern const std::string_view kBookColumns;
// "SELECT id, format, protection, path, size, sha256, book_id FROM files"
extern const std::string_view kFileColumns;

CoreResult<BooksRow> books_row(const db::Statement& row);
// A FileRecord from a row of kFileColumns, its path still in stored form.
CoreResult<FileRecord> file_from_row(const db::Statement& row);
// Steps a query of kFileColumns and answers its FileRecords with full paths.
CoreResult<std::vector<FileRecord>> files_of_book(Library& library, db::Statement& query);
// The BookRecord of a row, with an empty elsewhere.
CoreResult<BookRecord> book_from_row(Library& library, const BooksRow& row, std::vector<FileRecord> files);

}  // namespace kesta
