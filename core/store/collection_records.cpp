/*
 * Keeps collections and their book links through plain SQL on the library's connection. The
 * reading side folds a joined result, ordered so that a collection's rows stand together, into one
 * record per collection. The changing side runs one statement per call and opens no transaction,
 * so a caller that combines calls decides what commits together.
 */
#include "core/store/collection_records.h"

#include <optional>

namespace kesta {

CoreResult<std::vector<CollectionRecord>> collections_with_books(Library& library) {
  // The left join gives a collection without members one row with a null book_id. Sorting by c.id
  // after the name key keeps a collection's rows adjacent, which the loop below relies on.
  db::Statement rows =
      TRY(library.conn.prepare("SELECT c.id, c.name, cb.book_id FROM collections c\n"
                               "             LEFT JOIN collection_books cb ON cb.collection_id = c.id\n"
                               "             ORDER BY c.name_key, c.id, cb.book_id"));
  std::vector<CollectionRecord> records;
  while (TRY(rows.step())) {
    std::int64_t id = TRY(rows.get<std::int64_t>(0));
    // Comparing with the last record is enough because of that order: rows (3, 7), (3, 9), (5,
    // null) give collection 3 with books 7 and 9, then collection 5 with none.
    if (records.empty() || records.back().id != id) {
      // The name is read only on the first row of each collection.
      records.push_back(CollectionRecord{id, TRY(rows.get<std::string>(1)), {}});
    }
    if (std::optional<std::int64_t> book_id = TRY(rows.get<std::optional<std::int64_t>>(2)))
      records.back().book_ids.push_back(*book_id);
  }
  return records;
}

CoreResult<bool> collection_exists(Library& library, std::int64_t id) {
  std::optional<bool> exists =
      TRY(library.conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM collections WHERE id = ?1)", id));
  return exists.value_or(false);
}

CoreResult<std::optional<std::int64_t>> collection_by_name_key(Library& library, std::string_view name_key) {
  return library.conn.query_value<std::int64_t>("SELECT id FROM collections WHERE name_key = ?1", name_key);
}

CoreResult<std::int64_t> insert_collection(Library& library, std::string_view name, std::string_view name_key) {
  TRY(library.conn.execute("INSERT INTO collections (name, name_key) VALUES (?1, ?2)", name, name_key));
  // The rowid belongs to the connection's latest insert, so it must be read before another one
  // runs.
  return library.conn.last_insert_rowid();
}

CoreResult<bool> rename_collection(Library& library, std::int64_t id, std::string_view name,
                                   std::string_view name_key) {
  std::int64_t changed =
      TRY(library.conn.execute("UPDATE collections SET name = ?1, name_key = ?2 WHERE id = ?3", name, name_key, id));
  // SQLite counts a matched row even when its values stay the same, so renaming to the current
  // name still answers true.
  return changed != 0;
}

CoreResult<bool> delete_collection_row(Library& library, std::int64_t id) {
  std::int64_t deleted = TRY(library.conn.execute("DELETE FROM collections WHERE id = ?1", id));
  return deleted != 0;
}

CoreResult<void> clear_collection_books(Library& library, std::int64_t id) {
  TRY(library.conn.execute("DELETE FROM collection_books WHERE collection_id = ?1", id));
  return {};
}

CoreResult<void> add_book_to_collection(Library& library, std::int64_t id, std::int64_t book_id) {
  // OR IGNORE turns a repeated pair into a success that changes nothing; the caller is not told
  // which case it was.
  TRY(
      library.conn.execute_cached("INSERT OR IGNORE INTO collection_books (collection_id, book_id)\n"
                                  "                     VALUES (?1, ?2)",
                                  id, book_id));
  return {};
}

CoreResult<void> remove_book_from_collection(Library& library, std::int64_t id, std::int64_t book_id) {
  // Removing a book that is not a member deletes no row and still succeeds.
  TRY(library.conn.execute_cached("DELETE FROM collection_books WHERE collection_id = ?1 AND book_id = ?2", id,
                                  book_id));
  return {};
}

}  // namespace kesta
