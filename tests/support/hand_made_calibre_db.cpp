/*
 * Writes a metadata.db with plain SQL, so that tests can leave out tables or store values calibre
 * itself would not. create_calibre_db makes the tables the schema asks for, and add_calibre_book
 * then looks in the database to see which optional ones exist, so the schema need not be passed
 * along. Names are stored once and tied to books through link tables. A database error ends the
 * test process, since each result goes through must.
 */
#include "tests/support/hand_made_calibre_db.h"

#include <cstdio>
#include <cstdlib>

#include "core/db/statement.h"

namespace kesta::test {

namespace {

[[noreturn]] void give_up(const CoreError& error) {
  std::fprintf(stderr, "hand-made calibre database: %s\n", error.display().c_str());
  std::abort();
}

// Unwraps a result or ends the process. R may be deduced as a reference, hence the decay before
// value_type is read. For a result without a value the return is discarded at compile time and the
// function returns void.
template <class R>
auto must(R&& result) {
  if (!result.ok()) give_up(result.error());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(result).value();
}

// Asks sqlite_master, the database's own list of its tables, so the answer holds for the file as
// it is now.
bool has_table(db::Connection& connection, std::string_view table) {
  return must(connection.query_value<bool>(
                  "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)", table))
      .value_or(false);
}

// The id of a named row, inserted when new.
std::int64_t named_row(db::Connection& connection, const std::string& table, const std::string& column,
                       const std::string& value) {
  // Table and column names cannot be bound as parameters, so they are joined into the text and
  // must come from the code; the value is bound. The name columns used here are declared NOCASE,
  // so "Anna" and "ANNA" find the same row, which keeps its first spelling.
  if (auto id =
          must(connection.query_value<std::int64_t>("SELECT id FROM " + table + " WHERE " + column + " = ?1", value)))
    return *id;
  must(connection.execute("INSERT INTO " + table + " (" + column + ") VALUES (?1)", value));
  // Valid only directly after the insert, as a later insert on this connection would change it.
  return connection.last_insert_rowid();
}

}  // namespace

void run_sql(db::Connection& connection, std::string_view sql) { must(connection.execute_batch(sql)); }

// The path must not lead to a database that already has these tables, because a plain CREATE TABLE
// fails on an existing one and that ends the process.
db::Connection create_calibre_db(const std::filesystem::path& metadata_db, CalibreSchema schema) {
  std::filesystem::create_directories(metadata_db.parent_path());
  db::Connection connection = must(db::Connection::open(metadata_db.string()));
  // These tables are made whatever the schema says, which is why add_calibre_book fills them
  // without asking has_table.
  run_sql(connection, R"(
    CREATE TABLE books (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT DEFAULT 'Unknown',
      sort TEXT, timestamp TIMESTAMP, pubdate TIMESTAMP, series_index REAL DEFAULT 1.0,
      author_sort TEXT, isbn TEXT DEFAULT '', lccn TEXT DEFAULT '', path TEXT DEFAULT '',
      flags INTEGER NOT NULL DEFAULT 1, uuid TEXT, has_cover BOOL DEFAULT 0, last_modified TIMESTAMP);
    CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, sort TEXT, link TEXT);
    CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL);
    CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, sort TEXT);
    CREATE TABLE books_series_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, series INTEGER NOT NULL);
    CREATE TABLE publishers (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, sort TEXT);
    CREATE TABLE books_publishers_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, publisher INTEGER NOT NULL);
    CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE);
    CREATE TABLE books_tags_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, tag INTEGER NOT NULL);
  )");
  // calibre's own tables carry more constraints (ratings 0 to 10, unique names); these
  // leave them out so that tests can store what a damaged or hostile file might hold.
  if (schema.languages)
    run_sql(connection, R"(
      CREATE TABLE languages (id INTEGER PRIMARY KEY, lang_code TEXT NOT NULL COLLATE NOCASE);
      CREATE TABLE books_languages_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL,
        lang_code INTEGER NOT NULL, item_order INTEGER NOT NULL DEFAULT 0);
    )");
  if (schema.comments)
    run_sql(
        connection,
        "CREATE TABLE comments (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, text TEXT NOT NULL COLLATE NOCASE);");
  if (schema.identifiers)
    run_sql(connection, R"(CREATE TABLE identifiers (id INTEGER PRIMARY KEY, book INTEGER NOT NULL,
      type TEXT NOT NULL DEFAULT 'isbn' COLLATE NOCASE, val TEXT NOT NULL COLLATE NOCASE);)");
  if (schema.ratings) run_sql(connection, "CREATE TABLE ratings (id INTEGER PRIMARY KEY, rating INTEGER);");
  // The link table needs both flags. With ratings alone, a test gets a database that stores
  // ratings but cannot tie them to books; ratings_link without ratings creates nothing.
  if (schema.ratings && schema.ratings_link)
    run_sql(
        connection,
        "CREATE TABLE books_ratings_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, rating INTEGER NOT NULL);");
  return connection;
}

// Inserts the book's row first, then its links. Values for an optional table that does not exist
// are left out without an error, so one HandMadeBook can be used with different schemas.
void add_calibre_book(db::Connection& connection, const HandMadeBook& book) {
  // The test chooses the id, and a second book with the same one violates the primary key. Columns
  // not named here take their defaults: has_cover is 0 and uuid is null.
  must(connection.execute("INSERT INTO books (id, title, path, series_index, pubdate) VALUES (?1, ?2, ?3, ?4, ?5)",
                          book.id, book.title, book.path, book.series_index, book.pubdate));
  const std::int64_t id = book.id;
  if (book.series)
    must(connection.execute("INSERT INTO books_series_link (book, series) VALUES (?1, ?2)", id,
                            named_row(connection, "series", "name", *book.series)));
  if (book.publisher)
    must(connection.execute("INSERT INTO books_publishers_link (book, publisher) VALUES (?1, ?2)", id,
                            named_row(connection, "publishers", "name", *book.publisher)));
  // One link row per listed author, in list order, so the link ids follow the order of the
  // authors. A name given twice yields two links to the same author row.
  for (const std::string& author : book.authors)
    must(connection.execute("INSERT INTO books_authors_link (book, author) VALUES (?1, ?2)", id,
                            named_row(connection, "authors", "name", author)));
  for (const std::string& tag : book.tags)
    must(connection.execute("INSERT INTO books_tags_link (book, tag) VALUES (?1, ?2)", id,
                            named_row(connection, "tags", "name", tag)));
  // Testing one table is enough, as create_calibre_db makes languages and its link table together.
  if (has_table(connection, "languages")) {
    // item_order records the place in the list: for "eng", "deu" the links get 0 and 1. In this
    // link table the lang_code column holds the id of a languages row, not the code itself.
    std::int64_t order = 0;
    for (const std::string& code : book.languages)
      must(connection.execute("INSERT INTO books_languages_link (book, lang_code, item_order) VALUES (?1, ?2, ?3)", id,
                              named_row(connection, "languages", "lang_code", code), order++));
  }
  if (book.comments && has_table(connection, "comments"))
    must(connection.execute("INSERT INTO comments (book, text) VALUES (?1, ?2)", id, *book.comments));
  if (has_table(connection, "identifiers"))
    for (const auto& [type, value] : book.identifiers)
      must(connection.execute("INSERT INTO identifiers (book, type, val) VALUES (?1, ?2, ?3)", id, type, value));
  if (book.rating && has_table(connection, "ratings")) {
    // Unlike names, ratings are not looked up first: two books rated 8 get two rows with the value
    // 8. The value goes in unchecked, so a test may store one outside calibre's range.
    must(connection.execute("INSERT INTO ratings (rating) VALUES (?1)", *book.rating));
    // Taken before the link is inserted, because that insert would replace the last row id.
    const std::int64_t row = connection.last_insert_rowid();
    // Without the link table the rating row stays in the database with no book pointing to it.
    if (has_table(connection, "books_ratings_link"))
      must(connection.execute("INSERT INTO books_ratings_link (book, rating) VALUES (?1, ?2)", id, row));
  }
}

}  // namespace kesta::test
