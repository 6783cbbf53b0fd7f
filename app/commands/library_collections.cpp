#include "app/commands/library_collections.h"

#include <algorithm>

#include "core/db/transaction.h"
#include "core/store/book_edits.h"
#include "core/text/unicode.h"

namespace kesta::app {

namespace {

CoreError collection_not_found(std::int64_t id) { return CoreError::not_found("collection " + std::to_string(id)); }

}  // namespace

CoreResult<void> decode(JsonValue value, CollectionDetails& out) {
  return RecordReader("CollectionDetails").required("name", out.name).required("book_ids", out.book_ids).read(value);
}

CoreResult<CollectionRecord> save_collection(Library& library, std::optional<std::int64_t> id,
                                             const CollectionDetails& details) {
  std::string name(trim(details.name));
  if (name.empty()) return fail(CoreError::invalid("Collection name cannot be empty"));
  std::string name_key = to_lower(name);
  std::vector<std::int64_t> book_ids = details.book_ids;
  std::sort(book_ids.begin(), book_ids.end());
  book_ids.erase(std::unique(book_ids.begin(), book_ids.end()), book_ids.end());

  return db::in_transaction(library.conn, [&]() -> CoreResult<CollectionRecord> {
    std::optional<std::int64_t> holder =
        TRY(library.conn.query_value<std::int64_t>("SELECT id FROM collections WHERE name_key = ?1", name_key));
    if (holder && (!id || *holder != *id))
      return fail(CoreError::invalid("A collection named '" + name + "' already exists"));

    for (std::int64_t book_id : book_ids) {
      std::optional<bool> exists =
          TRY(library.conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM books WHERE id = ?1)", book_id));
      if (!exists.value_or(false)) return fail(book_not_found(book_id));
    }

    std::int64_t collection_id;
    if (id) {
      std::int64_t changed = TRY(
          library.conn.execute("UPDATE collections SET name = ?1, name_key = ?2 WHERE id = ?3", name, name_key, *id));
      if (changed == 0) return fail(collection_not_found(*id));
      TRY(library.conn.execute("DELETE FROM collection_books WHERE collection_id = ?1", *id));
      collection_id = *id;
    } else {
      TRY(library.conn.execute("INSERT INTO collections (name, name_key) VALUES (?1, ?2)", name, name_key));
      collection_id = library.conn.last_insert_rowid();
    }

    for (std::int64_t book_id : book_ids) {
      TRY(library.conn.execute_cached("INSERT INTO collection_books (collection_id, book_id) VALUES (?1, ?2)",
                                      collection_id, book_id));
    }
    return CollectionRecord{collection_id, name, book_ids};
  });
}

CoreResult<void> delete_collection(Library& library, std::int64_t id) {
  std::int64_t deleted = TRY(library.conn.execute("DELETE FROM collections WHERE id = ?1", id));
  if (deleted == 0) return fail(collection_not_found(id));
  return {};
}

Json collection_record_json(const CollectionRecord& record) {
  return Json{{"id", record.id}, {"name", record.name}, {"book_ids", record.book_ids}};
}

}  // namespace kesta::app
