/*
 * Reads the snapshot, puts back files, cover and collection links, and deletes the snapshot last,
 * once each earlier step has succeeded. The book's row must exist before the call: the statements
 * find it by uuid and would change nothing without it, yet the snapshot would still be dropped.
 */
#include "core/sync/restore_book_links.h"

#include "core/sync/removed_snapshot_reader.h"

namespace kesta::sync {

CoreResult<void> restore_book_links(Library& library, std::string_view uuid) {
  db::Connection& conn = library.conn;
  std::optional<RemovedSnapshot> snapshot = TRY(read_removed_book(conn, uuid));
  if (!snapshot) return {};
  for (const snapshot::File& file : snapshot->files) {
    if (!stored_file_exists(conn, file.path)) continue;
    TRY(
        conn.execute_cached("INSERT OR IGNORE INTO files (book_id, format, protection, path, size, sha256)\n"
                            "             SELECT id, ?2, ?3, ?4, ?5, ?6 FROM books WHERE uuid = ?1",
                            uuid, file.format, file.protection, file.path, file.size, file.sha256));
  }
  TRY(conn.execute_cached("UPDATE books SET cover_path = COALESCE(cover_path, ?2) WHERE uuid = ?1", uuid,
                          snapshot->row.cover_path));
  // Snapshots keep local row ids of collections, not uuids; the join yields no row when the id is
  // gone, and an existing link is ignored.
  for (std::int64_t collection_id : snapshot->collections) {
    TRY(conn.execute_cached(
        "INSERT OR IGNORE INTO collection_books (collection_id, book_id)\n"
        "             SELECT c.id, b.id FROM collections c, books b WHERE c.id = ?1 AND b.uuid = ?2",
        collection_id, uuid));
  }
  TRY(conn.execute_cached("DELETE FROM removed_books WHERE uuid = ?1", uuid));
  return {};
}

}  // namespace kesta::sync
