/*
 * Takes books out of the library and folds duplicates together, working directly on the SQLite
 * tables. A removal reads the book's row, files and collection ids, turns them into three JSON
 * texts, stores these in removed_books under the book's uuid and then deletes the row. That delete
 * cascades to the files and links, so whatever must survive is read or moved beforehand. Merging
 * works on two live books by id, or on two snapshots by uuid. Functions that write more than once
 * rely on the caller's transaction to undo earlier writes when a later one fails.
 */
#include "core/store/removal.h"

#include "core/json/json.h"
#include "core/store/stored_metadata_cut.h"
#include "core/sync/removed_snapshot_reader.h"
#include "core/text/ascii.h"

namespace kesta {

namespace {

Json optional_value(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json file_value(const snapshot::File& file) {
  Json value = Json::object();
  value["format"] = file.format;
  value["protection"] = file.protection;
  value["path"] = file.path;
  value["size"] = file.size;
  value["sha256"] = file.sha256;
  return value;
}

}  // namespace

CoreResult<std::string> row_snapshot_json(const snapshot::Row& row) {
  Json value = Json::object();
  // The metadata goes in as a string, not as a nested object, so the snapshot holds the column's
  // exact text with its quotes escaped. The same is true of the position.
  value["metadata"] = row.metadata;
  value["added_at"] = row.added_at;
  value["starred"] = row.starred;
  value["status"] = row.status;
  value["rating"] = row.rating ? Json(*row.rating) : Json(nullptr);
  value["cover_path"] = optional_value(row.cover_path);
  value["position"] = optional_value(row.position);
  return write_json(value);
}

CoreResult<std::string> file_snapshots_json(const std::vector<snapshot::File>& files) {
  Json value = Json::array();
  for (const snapshot::File& file : files) value.push_back(file_value(file));
  return write_json(value);
}

CoreResult<std::string> collection_ids_json(const std::vector<std::int64_t>& ids) {
  Json value = Json::array();
  for (std::int64_t id : ids) value.push_back(id);
  return write_json(value);
}

// Columns are read by number, so the order in the SELECT must match the order here; swapping two
// text columns would go unnoticed.
CoreResult<snapshot::File> file_snapshot_from_row(const db::Statement& row) {
  snapshot::File file;
  file.format = TRY(row.get<std::string>(0));
  file.protection = TRY(row.get<std::string>(1));
  file.path = TRY(row.get<std::string>(2));
  file.size = TRY(row.get<std::int64_t>(3));
  file.sha256 = TRY(row.get<std::string>(4));
  return file;
}

CoreResult<std::vector<std::int64_t>> collection_ids_of_book(db::Connection& conn, std::int64_t book_id) {
  db::Statement query = TRY(conn.prepare("SELECT collection_id FROM collection_books WHERE book_id = ?1"));
  TRY(query.bind_all(book_id));
  std::vector<std::int64_t> ids;
  while (TRY(query.step())) ids.push_back(TRY(query.get<std::int64_t>(0)));
  return ids;
}

// The uuid is read along with the row but kept out of the JSON, since it is the key of the
// snapshot. The inner blocks end the life of each SELECT statement before the writes begin.
CoreResult<bool> remove_book(db::Connection& conn, std::int64_t book_id) {
  std::string uuid;
  snapshot::Row row;
  {
    db::Statement book =
        TRY(conn.prepare("SELECT uuid, metadata, added_at, starred, status, rating, cover_path, position\n"
                         "             FROM books WHERE id = ?1"));
    TRY(book.bind_all(book_id));
    if (!TRY(book.step())) return false;
    uuid = TRY(book.get<std::string>(0));
    row.metadata = TRY(book.get<std::string>(1));
    row.added_at = TRY(book.get<std::string>(2));
    row.starred = TRY(book.get<std::int64_t>(3));
    row.status = TRY(book.get<std::string>(4));
    row.rating = TRY(book.get<std::optional<std::int64_t>>(5));
    row.cover_path = TRY(book.get<std::optional<std::string>>(6));
    row.position = TRY(book.get<std::optional<std::string>>(7));
  }
  std::vector<snapshot::File> files;
  {
    db::Statement query =
        TRY(conn.prepare("SELECT format, protection, path, size, sha256 FROM files WHERE book_id = ?1"));
    TRY(query.bind_all(book_id));
    while (TRY(query.step())) files.push_back(TRY(file_snapshot_from_row(query)));
  }
  std::vector<std::int64_t> collections = TRY(collection_ids_of_book(conn, book_id));

  std::string row_json = TRY(row_snapshot_json(row));
  std::string files_json = TRY(file_snapshots_json(files));
  std::string collections_json = TRY(collection_ids_json(collections));
  // The snapshot is written before the delete, so if this insert fails the function returns with
  // the book still in place.
  TRY(
      conn.execute("INSERT OR REPLACE INTO removed_books (uuid, removed_at, book, files, collections)\n"
                   "         VALUES (?1, strftime('%s', 'now'), ?2, ?3, ?4)",
                   uuid, row_json, files_json, collections_json));
  // The files rows and collection links go with the book (ON DELETE CASCADE).
  TRY(conn.execute("DELETE FROM books WHERE id = ?1", book_id));
  return true;
}

// The two ids must differ, because the last step deletes gone_id. Files are pointed at the kept
// book first; otherwise the cascade would take their rows along.
CoreResult<void> merge_duplicate_book(db::Connection& conn, std::int64_t gone_id, std::int64_t kept_id) {
  TRY(conn.execute_cached("UPDATE files SET book_id = ?2 WHERE book_id = ?1", gone_id, kept_id));
  // OR IGNORE skips a link that would break a uniqueness rule, as when both books are in one
  // collection. With the gone book in 1 and 2 and the kept one in 2 and 3, the kept book ends in
  // 1, 2 and 3. The old links go with the cascade.
  TRY(
      conn.execute_cached("INSERT OR IGNORE INTO collection_books (collection_id, book_id)\n"
                          "         SELECT collection_id, ?2 FROM collection_books WHERE book_id = ?1",
                          gone_id, kept_id));
  // This has to run before the delete, since the subquery reads the cover from the gone book's
  // row. If neither book has a cover, the column stays null.
  TRY(
      conn.execute_cached("UPDATE books SET cover_path = COALESCE(cover_path,\n"
                          "             (SELECT cover_path FROM books WHERE id = ?1)) WHERE id = ?2",
                          gone_id, kept_id));
  TRY(conn.execute_cached("DELETE FROM books WHERE id = ?1", gone_id));
  return {};
}

// The two uuids must differ, or the final delete would remove the merged entry. With no snapshot
// for gone_uuid there is nothing to do, and that counts as success.
CoreResult<void> merge_removed_entries(db::Connection& conn, std::string_view gone_uuid, std::string_view kept_uuid) {
  std::optional<RemovedSnapshot> gone = TRY(sync::read_removed_book(conn, gone_uuid));
  if (!gone) return {};
  std::optional<RemovedSnapshot> kept = TRY(sync::read_removed_book(conn, kept_uuid));
  if (!kept) {
    // With no entry under kept_uuid, changing the key is enough, and the snapshot's contents stay
    // as they are.
    TRY(conn.execute("UPDATE removed_books SET uuid = ?2 WHERE uuid = ?1", gone_uuid, kept_uuid));
    return {};
  }
  // A later restore links each collection at most once, so repeated ids do no harm.
  std::vector<snapshot::File> files = std::move(kept->files);
  files.insert(files.end(), gone->files.begin(), gone->files.end());
  std::vector<std::int64_t> collections = std::move(kept->collections);
  collections.insert(collections.end(), gone->collections.begin(), gone->collections.end());
  std::string files_json = TRY(file_snapshots_json(files));
  std::string collections_json = TRY(collection_ids_json(collections));
  // Only the files and collections are merged: the kept entry's book data and removal time stay,
  // and those of the gone entry are dropped with its row.
  TRY(conn.execute("UPDATE removed_books SET files = ?2, collections = ?3 WHERE uuid = ?1", kept_uuid, files_json,
                   collections_json));
  TRY(conn.execute("DELETE FROM removed_books WHERE uuid = ?1", gone_uuid));
  return {};
}

// Restores the books row alone; files and collection links are left to the caller. If the cutting
// function returns no text, value_or stores the snapshot's metadata unchanged.
CoreResult<void> insert_book_from_snapshot(db::Connection& conn, std::string_view uuid, const snapshot::Row& row) {
  TRY(conn.execute(
      "INSERT INTO books\n"
      "                         (uuid, metadata, added_at, starred, status, rating, cover_path, position)\n"
      "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      uuid, metadata_text_cut_to_limits(row.metadata).value_or(row.metadata), row.added_at, row.starred, row.status,
      row.rating, row.cover_path, row.position));
  return {};
}

std::string extension_or_bin(std::string_view path) {
  std::optional<std::string_view> extension = file_extension(stored_file_name(path));
  // The length is tested before the characters, and failing either test gives "bin". An extension
  // "EPUB" becomes "epub", while "x_y" becomes "bin" because of the underscore.
  if (!extension || extension->empty() || extension->size() > 8) return "bin";
  for (char c : *extension)
    if (!is_ascii_alnum(c)) return "bin";
  // Lower case, as the import names files, so the account and every device agree.
  return ascii_lower(*extension);
}

}  // namespace kesta
