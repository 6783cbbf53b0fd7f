#include "core/store/collection_records.h"

#include <optional>

namespace kesta {

CoreResult<std::vector<CollectionRecord>> collections_with_books(Library& library) {
  db::Statement rows =
      TRY(library.conn.prepare("SELECT c.id, c.name, cb.book_id FROM collections c\n"
                               "             LEFT JOIN collection_books cb ON cb.collection_id = c.id\n"
                               "             ORDER BY c.name_key, c.id, cb.book_id"));
  std::vector<CollectionRecord> records;
  while (TRY(rows.step())) {
    std::int64_t id = TRY(rows.get<std::int64_t>(0));
    if (records.empty() || records.back().id != id) {
      // The name is read only on the first row of each collection.
      records.push_back(CollectionRecord{id, TRY(rows.get<std::string>(1)), {}});
    }
    if (std::optional<std::int64_t> book_id = TRY(rows.get<std::optional<std::int64_t>>(2)))
      records.back().book_ids.push_back(*book_id);
  }
  return records;
}

}  // namespace kesta
