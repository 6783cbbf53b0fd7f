/*
 * Runs the SQL behind a restore against the books, files and series_marks tables, along with the
 * clock query for a backup's date. The two lookups return an empty optional when nothing matches,
 * so absence is an ordinary answer and an error means the query itself failed. The book id they
 * find, or the one insert_backup_book returns, is the key the filling and file statements take.
 */
#include "core/store/backup_rows.h"

namespace kesta {

CoreResult<std::string> local_time_text(Library& library) {
  std::optional<std::string> now =
      TRY(library.conn.query_value<std::string>("SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')"));
  return now.value_or(std::string());
}

CoreResult<std::optional<std::int64_t>> book_id_by_uuid(Library& library, std::string_view uuid) {
  return library.conn.query_value<std::int64_t>("SELECT id FROM books WHERE uuid = ?1", uuid);
}

CoreResult<std::optional<StoredContent>> file_by_sha256(Library& library, std::string_view sha256) {
  db::Statement query = TRY(library.conn.prepare_cached("SELECT book_id, path FROM files WHERE sha256 = ?1"));
  TRY(query.bind(1, sha256));
  // No row is a success with nothing in it; only a failing step leaves through TRY.
  if (!TRY(query.step())) return std::optional<StoredContent>();
  StoredContent content;
  content.book_id = TRY(query.get<std::int64_t>(0));
  content.path = TRY(query.get<std::string>(1));
  return std::optional<StoredContent>(std::move(content));
}

CoreResult<void> fill_book_from_backup(Library& library, std::int64_t book_id, const BackupBookValues& values) {
  // COALESCE lets the stored value win: a rating of 4 stays 4 when the backup says 2, while NULL
  // becomes 2. Metadata has no such guard and is overwritten, so it must be merged beforehand. An
  // unknown id updates no row and still succeeds.
  TRY(
      library.conn.execute("UPDATE books SET metadata = ?2, rating = COALESCE(rating, ?3),\n"
                           "                         position = COALESCE(position, ?4),\n"
                           "                         status = CASE status WHEN 'none' THEN ?5 ELSE status END\n"
                           "                     WHERE id = ?1",
                           book_id, values.metadata_json, values.rating, values.position_json, to_text(values.status)));
  return {};
}

CoreResult<std::int64_t> insert_backup_book(Library& library, std::string_view uuid, std::string_view added_at,
                                            bool starred, const BackupBookValues& values) {
  // The fallback datetime('now') is UTC, unlike the local time of local_time_text.
  TRY(library.conn.execute(
      "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, position)\n"
      "                     VALUES (?1, ?2, COALESCE(datetime(?3), datetime('now')), ?4, ?5, ?6, ?7)",
      uuid, values.metadata_json, added_at, starred, to_text(values.status), values.rating, values.position_json));
  // The rowid belongs to the connection's latest insert, so it must be read before another one
  // runs.
  return library.conn.last_insert_rowid();
}

CoreResult<void> insert_file_if_new(Library& library, std::int64_t book_id, FileFormat format, Protection protection,
                                    std::string_view stored_path, std::uint64_t size, std::string_view sha256) {
  // A skipped row also counts as success, so the caller can't tell whether it was added.
  TRY(
      library.conn.execute_cached("INSERT OR IGNORE INTO files (book_id, format, protection, path, size, sha256)\n"
                                  "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                  book_id, to_text(format), to_text(protection), stored_path, size, sha256));
  return {};
}

CoreResult<void> insert_series_mark_if_new(Library& library, const SeriesMark& mark) {
  // The SELECT has no table and yields one row or none: with "Dune" stored, "dune" inserts nothing
  // and the old mark keeps its star and status.
  TRY(
      library.conn.execute("INSERT INTO series_marks (name, starred, status) SELECT ?1, ?2, ?3\n"
                           "WHERE NOT EXISTS (SELECT 1 FROM series_marks WHERE name = ?1 COLLATE NOCASE)",
                           mark.name, mark.starred ? 1 : 0, to_text(mark.status)));
  return {};
}

}  // namespace kesta
