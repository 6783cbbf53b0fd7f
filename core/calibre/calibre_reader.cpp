#include "core/calibre/calibre_reader.h"

#include <optional>
#include <string>
#include <utility>

#include "core/db/statement.h"
#include "core/text/date_prefix.h"
#include "core/text/html_to_text.h"
#include "core/text/utf8.h"

namespace kesta::calibre {

namespace {

constexpr std::string_view kBooksQuery =
    "SELECT b.id, b.title, b.path, b.series_index, b.pubdate,\n"
    "       (SELECT s.name FROM series s\n"
    "          JOIN books_series_link bsl ON bsl.series = s.id\n"
    "         WHERE bsl.book = b.id LIMIT 1) AS series,\n"
    "       (SELECT p.name FROM publishers p\n"
    "          JOIN books_publishers_link bpl ON bpl.publisher = p.id\n"
    "         WHERE bpl.book = b.id LIMIT 1) AS publisher\n"
    "  FROM books b ORDER BY b.id";

constexpr std::string_view kAuthorsQuery =
    "SELECT a.name FROM authors a\n"
    "  JOIN books_authors_link l ON l.author = a.id\n"
    " WHERE l.book = ?1 ORDER BY l.id";

constexpr std::string_view kTagsQuery =
    "SELECT t.name FROM tags t\n"
    "  JOIN books_tags_link l ON l.tag = t.id\n"
    " WHERE l.book = ?1 ORDER BY t.name";

constexpr std::string_view kLanguagesQuery =
    "SELECT lc.lang_code FROM languages lc\n"
    "  JOIN books_languages_link l ON l.lang_code = lc.id\n"
    " WHERE l.book = ?1 ORDER BY l.item_order";

constexpr std::string_view kCommentsQuery = "SELECT text FROM comments WHERE book = ?1";

constexpr std::string_view kIdentifiersQuery =
    "SELECT type || ':' || val FROM identifiers WHERE book = ?1 ORDER BY type";

constexpr std::string_view kRatingQuery =
    "SELECT r.rating FROM ratings r\n"
    "  JOIN books_ratings_link l ON l.rating = r.id\n"
    " WHERE l.book = ?1 LIMIT 1";

// A text of calibre's, none for NULL. Bytes that are not UTF-8 (a file damaged, or
// written by another program) become U+FFFD: such a value costs its book those
// characters, never the whole library. A value of another storage class fails as
// Statement::get does.
CoreResult<std::optional<std::string>> calibre_text(const db::Statement& row, int index) {
  const db::ValueType type = row.column_type(index);
  if (type == db::ValueType::Null) return std::optional<std::string>();
  if (type != db::ValueType::Text) return fail(db::invalid_column_type(type, index, row.column_name(index)));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), index));
  return std::optional<std::string>(lossy_utf8(std::string_view(data == nullptr ? "" : data, size)));
}

// The same for a column that must hold a text.
CoreResult<std::string> required_calibre_text(const db::Statement& row, int index) {
  std::optional<std::string> text = TRY(calibre_text(row, index));
  if (!text) return fail(db::invalid_column_type(db::ValueType::Null, index, row.column_name(index)));
  return std::move(*text);
}

// A folder's name as its bytes stand, UTF-8 or not: they are what finds the folder on
// the disk (every sentence that quotes a path shows such bytes as U+FFFD).
CoreResult<std::string> calibre_folder_name(const db::Statement& row, int index) {
  const db::ValueType type = row.column_type(index);
  if (type != db::ValueType::Text) return fail(db::invalid_column_type(type, index, row.column_name(index)));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), index));
  return std::string(data == nullptr ? "" : data, size);
}

// One row of the books query; lists empty, comments and rating absent.
CoreResult<CalibreBook> calibre_book_row(const db::Statement& row) {
  CalibreBook book;
  book.id = TRY(row.get<std::int64_t>(0));
  book.title = TRY(required_calibre_text(row, 1));
  book.path = TRY(calibre_folder_name(row, 2));
  book.series_index = TRY(row.get<std::optional<double>>(3));
  if (auto pubdate = TRY(calibre_text(row, 4))) book.pubdate = date_prefix(*pubdate);
  book.series = TRY(calibre_text(row, 5));
  book.publisher = TRY(calibre_text(row, 6));
  return book;
}

// Runs a one-column query prepared once, for one calibre book, and collects its texts.
CoreResult<std::vector<std::string>> calibre_text_list(db::Statement& query, std::int64_t book_id) {
  query.reset();
  TRY(query.bind(1, book_id));
  std::vector<std::string> texts;
  while (TRY(query.step())) texts.push_back(TRY(required_calibre_text(query, 0)));
  query.reset();
  return texts;
}

// A language code is a code or nothing: one that is not plain text is left out (by the
// caller, with the book's other codes).
CoreResult<std::vector<std::string>> calibre_codes(db::Statement& query, std::int64_t book_id) {
  query.reset();
  TRY(query.bind(1, book_id));
  std::vector<std::string> codes;
  while (TRY(query.step())) codes.push_back(TRY(query.get<std::string>(0)));
  query.reset();
  return codes;
}

// The comment of the first row, as plain text; nothing when it is NULL, missing or only
// markup and blanks.
CoreResult<std::optional<std::string>> calibre_comments(db::Statement& query, std::int64_t book_id) {
  query.reset();
  TRY(query.bind(1, book_id));
  std::optional<std::string> comments;
  if (TRY(query.step())) {
    if (auto html = TRY(calibre_text(query, 0))) {
      std::string text = html_to_text(*html);
      if (!text.empty()) comments = std::move(text);
    }
  }
  query.reset();
  return comments;
}

CoreResult<std::optional<std::int64_t>> calibre_rating(db::Statement& query, std::int64_t book_id) {
  query.reset();
  TRY(query.bind(1, book_id));
  std::optional<std::int64_t> rating;
  if (TRY(query.step())) rating = TRY(query.get<std::optional<std::int64_t>>(0));
  query.reset();
  return rating;
}

}  // namespace

CoreResult<std::unique_ptr<db::BoundedConnection>> open_calibre_db(const std::filesystem::path& metadata_db,
                                                                   db::QueryBounds bounds) {
  return db::BoundedConnection::open(metadata_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, bounds);
}

CoreResult<bool> calibre_table_exists(db::Connection& connection, std::string_view table) {
  auto exists = TRY(connection.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)", table));
  return exists.value_or(false);
}

CoreResult<std::vector<CalibreBook>> read_calibre_db(db::Connection& connection) {
  std::vector<CalibreBook> books;
  {
    db::Statement query = TRY(connection.prepare(kBooksQuery));
    while (TRY(query.step())) books.push_back(TRY(calibre_book_row(query)));
  }

  const bool has_comments = TRY(calibre_table_exists(connection, "comments"));
  const bool has_identifiers = TRY(calibre_table_exists(connection, "identifiers"));
  bool has_ratings = TRY(calibre_table_exists(connection, "ratings"));
  if (has_ratings) has_ratings = TRY(calibre_table_exists(connection, "books_ratings_link"));
  if (books.empty()) return books;

  // Each per-book query is prepared once and run for every book. The languages query
  // may fail to prepare (no table, no item_order column): then no book has languages.
  db::Statement authors = TRY(connection.prepare(kAuthorsQuery));
  db::Statement tags = TRY(connection.prepare(kTagsQuery));
  auto languages = connection.prepare(kLanguagesQuery);
  std::optional<db::Statement> comments, identifiers, ratings;
  if (has_comments) comments.emplace(TRY(connection.prepare(kCommentsQuery)));
  if (has_identifiers) identifiers.emplace(TRY(connection.prepare(kIdentifiersQuery)));
  if (has_ratings) ratings.emplace(TRY(connection.prepare(kRatingQuery)));

  for (CalibreBook& book : books) {
    book.authors = TRY(calibre_text_list(authors, book.id));
    book.tags = TRY(calibre_text_list(tags, book.id));
    if (languages.ok()) {
      auto codes = calibre_codes(*languages, book.id);
      if (codes.ok()) book.languages = std::move(codes).value();
    }
    if (comments) book.comments = TRY(calibre_comments(*comments, book.id));
    if (identifiers) book.identifiers = TRY(calibre_text_list(*identifiers, book.id));
    if (ratings) book.rating = TRY(calibre_rating(*ratings, book.id));
  }
  return books;
}

}  // namespace kesta::calibre
