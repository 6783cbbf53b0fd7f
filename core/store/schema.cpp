/*
 * Holds the SQL that builds the library database and the code that brings an older one up to date.
 * create_schema makes missing tables but leaves an existing table's columns as they are, so later
 * columns arrive only through migrate_schema. That function alters books and collections, which
 * must exist by then, so create_schema has to run first.
 */
#include "core/store/schema.h"

#include <set>
#include <string>

namespace kesta {

// The uuid of collections is absent here because migrate_schema adds it, on new databases too.
// SQLite acts on the cascades only while foreign_keys is on for the connection. The primary key of
// collection_books starts with collection_id, so finding a book's collections needs the separate
// index on book_id.
const std::string_view kSchemaBooks = R"sql(
CREATE TABLE IF NOT EXISTS books (
    id         INTEGER PRIMARY KEY,
    uuid       TEXT NOT NULL UNIQUE,
    metadata   TEXT NOT NULL,
    added_at   TEXT NOT NULL DEFAULT (datetime('now')),
    starred    INTEGER NOT NULL DEFAULT 0,
    status     TEXT NOT NULL DEFAULT 'none',
    rating     INTEGER,
    cover_path TEXT,
    position   TEXT
);
CREATE TABLE IF NOT EXISTS files (
    id         INTEGER PRIMARY KEY,
    book_id    INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
    format     TEXT NOT NULL,
    protection TEXT NOT NULL,
    path       TEXT NOT NULL,
    size       INTEGER NOT NULL,
    sha256     TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS series_marks (
    name       TEXT PRIMARY KEY,
    starred    INTEGER NOT NULL DEFAULT 0,
    status     TEXT NOT NULL DEFAULT 'none'
);
CREATE TABLE IF NOT EXISTS collections (
    id         INTEGER PRIMARY KEY,
    name       TEXT NOT NULL,
    name_key   TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS collection_books (
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    book_id       INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
    PRIMARY KEY (collection_id, book_id)
);
CREATE INDEX IF NOT EXISTS idx_collection_books_book ON collection_books(book_id);
CREATE INDEX IF NOT EXISTS idx_files_book ON files(book_id);
)sql";

const std::string_view kSchemaSync = R"sql(
CREATE TABLE IF NOT EXISTS sync_items (
    kind   TEXT NOT NULL,
    key    TEXT NOT NULL,
    fields TEXT NOT NULL,
    -- Names of the fields other devices do not know yet.
    dirty  TEXT NOT NULL,
    PRIMARY KEY (kind, key)
);
CREATE TABLE IF NOT EXISTS sync_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
-- So that covers are not read again and again to see whether they changed.
CREATE TABLE IF NOT EXISTS sync_covers (
    path  TEXT PRIMARY KEY,
    stamp TEXT NOT NULL,
    sha   TEXT NOT NULL
);
)sql";

// No foreign key leads to books, so a snapshot outlives its books row; the uuid key allows one
// snapshot per book.
const std::string_view kSchemaRemoved = R"sql(
CREATE TABLE IF NOT EXISTS removed_books (
    uuid        TEXT PRIMARY KEY,
    removed_at  INTEGER NOT NULL,
    book        TEXT NOT NULL,
    files       TEXT NOT NULL,
    collections TEXT NOT NULL
);
)sql";

// A failing batch leaves the tables of the earlier ones in place, and the next run passes over
// them.
CoreResult<void> create_schema(db::Connection& conn) {
  TRY(conn.execute_batch(kSchemaBooks));
  TRY(conn.execute_batch(kSchemaSync));
  TRY(conn.execute_batch(kSchemaRemoved));
  return {};
}

CoreResult<void> migrate_schema(db::Connection& conn) {
  std::set<std::string, std::less<>> columns;
  {
    // Column 1 of table_info is the column name. The block ends the statement before the table it
    // describes is altered.
    db::Statement info = TRY(conn.prepare("PRAGMA table_info(books)"));
    while (TRY(info.step())) columns.insert(TRY(info.get<std::string>(1)));
  }
  struct Added {
    std::string_view name;
    std::string_view declaration;
  };
  // Keep these the same as in kSchemaBooks. SQLite refuses to add a NOT NULL column without a
  // default, so starred and status carry one. A database lacking only rating gets the single
  // statement ALTER TABLE books ADD COLUMN rating INTEGER.
  static constexpr Added kBookColumns[] = {
      {"starred", "INTEGER NOT NULL DEFAULT 0"},
      {"status", "TEXT NOT NULL DEFAULT 'none'"},
      {"rating", "INTEGER"},
      {"cover_path", "TEXT"},
      {"position", "TEXT"},
  };
  for (const Added& column : kBookColumns) {
    if (columns.contains(column.name)) continue;
    std::string sql = "ALTER TABLE books ADD COLUMN ";
    sql += column.name;
    sql += ' ';
    sql += column.declaration;
    TRY(conn.execute_batch(sql));
  }
  auto has_uuid =
      TRY(conn.query_value<std::int64_t>("SELECT 1 FROM pragma_table_info('collections') WHERE name = 'uuid'"));
  // SQLite cannot add a column declared UNIQUE, so the index below enforces that.
  if (!has_uuid) TRY(conn.execute_batch("ALTER TABLE collections ADD COLUMN uuid TEXT"));
  // Collections without a uuid yet are NULL there, and NULLs never collide.
  TRY(conn.execute_batch("CREATE UNIQUE INDEX IF NOT EXISTS idx_collections_uuid ON collections(uuid)"));
  return {};
}

}  // namespace kesta
