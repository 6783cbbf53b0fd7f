/*
 * Saves and deletes collections and turns their records into JSON. A save first brings the name
 * and ids to a normal form outside the transaction, then checks and writes inside it, so that the
 * name lookup and the writes see the same state.
 */
#include "app/commands/library_collections.h"

#include <algorithm>

#include "core/db/transaction.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/metadata_limits.h"
#include "core/text/unicode.h"
#include "core/text/xml_text.h"

namespace kesta::app {

namespace {

CoreError collection_not_found(std::int64_t id) { return CoreError::not_found("collection " + std::to_string(id)); }

}  // namespace

CoreResult<void> decode(JsonValue value, CollectionDetails& out) {
  return RecordReader("CollectionDetails").required("name", out.name).required("book_ids", out.book_ids).read(value);
}

CoreResult<CollectionRecord> save_collection(Library& library, std::optional<std::int64_t> id,
                                             const CollectionDetails& details) {
  std::string name(trim(kept_text(details.name)));
  if (name.empty()) return fail(CoreError::invalid("Collection name cannot be empty"));
  TRY(check_collection_name_limit(name));
  // The key only serves comparison; the name is stored with its own capitals.
  std::string name_key = to_lower(name);
  std::vector<std::int64_t> book_ids = details.book_ids;
  // Sorted first because unique drops only adjacent repeats: 7, 3, 7 becomes 3, 7. The returned
  // record carries this list, not the one sent.
  std::sort(book_ids.begin(), book_ids.end());
  book_ids.erase(std::unique(book_ids.begin(), book_ids.end()), book_ids.end());

  return db::in_transaction(library.conn, [&]() -> CoreResult<CollectionRecord> {
    std::optional<std::int64_t> holder = TRY(collection_by_name_key(library, name_key));
    // A collection may hold its own key, so renaming "Poems" to "POEMS" passes; without an id, any
    // holder refuses the save.
    if (holder && (!id || *holder != *id))
      return fail(CoreError::invalid("A collection named '" + name + "' already exists"));

    for (std::int64_t book_id : book_ids)
      if (!TRY(book_exists(library, book_id))) return fail(book_not_found(book_id));

    std::int64_t collection_id;
    if (id) {
      if (!TRY(rename_collection(library, *id, name, name_key))) return fail(collection_not_found(*id));
      // The old links go before the new list is added, so a book missing from book_ids leaves the
      // collection.
      TRY(clear_collection_books(library, *id));
      collection_id = *id;
    } else {
      collection_id = TRY(insert_collection(library, name, name_key));
    }

    for (std::int64_t book_id : book_ids) TRY(add_book_to_collection(library, collection_id, book_id));
    return CollectionRecord{collection_id, name, book_ids};
  });
}

CoreResult<void> delete_collection(Library& library, std::int64_t id) {
  // A false answer means no row had this id, which becomes an error instead of a silent success.
  if (!TRY(delete_collection_row(library, id))) return fail(collection_not_found(id));
  return {};
}

Json collection_record_json(const CollectionRecord& record) {
  return Json{{"id", record.id}, {"name", record.name}, {"book_ids", record.book_ids}};
}

}  // namespace kesta::app
