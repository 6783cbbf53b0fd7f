#include "app/commands/library_removal.h"

#include <algorithm>
#include <optional>

#include "core/db/transaction.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/removal.h"
#include "core/sync/apply_remote_book.h"
#include "core/sync/build_sync_items.h"
#include "core/sync/remote_collection.h"
#include "core/sync/removed_snapshot_reader.h"
#include "core/sync/restore_book_links.h"
#include "core/sync/sync_log.h"

namespace kesta::app {

namespace {

// Why a uuid that is not in the restorable list cannot be restored.
CoreResult<void> refuse_restore(Library& library, const std::string& uuid) {
  if (TRY(book_uuid_exists(library, uuid))) return fail(CoreError::invalid("This book is already back"));
  return fail(CoreError::invalid("This book can no longer be brought back, or it has been added again"));
}

CoreResult<void> insert_from_snapshot(Library& library, const std::string& uuid, const snapshot::Row& row) {
  TRY(insert_book_from_snapshot(library.conn, uuid, row));
  return sync::restore_book_links(library, uuid);
}

}  // namespace

CoreResult<void> remove_books(Library& library, const std::vector<std::int64_t>& ids) {
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    for (std::int64_t id : ids)
      if (!TRY(remove_book(library.conn, id))) return fail(book_not_found(id));
    return {};
  });
}

CoreResult<void> restore_books(Library& library, const std::vector<std::string>& uuids, std::int64_t now) {
  std::vector<sync::RemovedBook> restorable = TRY(sync::list_removed_books(library, now));
  for (const std::string& uuid : uuids) {
    bool listed = std::any_of(restorable.begin(), restorable.end(),
                              [&](const sync::RemovedBook& book) { return book.uuid == uuid; });
    if (!listed) return refuse_restore(library, uuid);
  }

  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    sync::SyncLog log = TRY(sync::load_sync_log(library));
    // A library that has taken part in sync records the restore in its change log. The
    // scan before it makes the log match the library as it stands (the removed books
    // marked deleted), so the scan after it sees the restored books as revived.
    const bool in_sync = !log.entries.empty();
    if (in_sync) TRY(sync::build_sync_items(log, library, now));

    for (const std::string& uuid : uuids) {
      std::optional<RemovedSnapshot> snapshot = TRY(sync::read_removed_book(library.conn, uuid));
      if (snapshot) {
        TRY(insert_from_snapshot(library, uuid, snapshot->row));
        continue;
      }
      // Removed on another device (or given twice, its snapshot used by the first): the
      // book comes back from its change-log entry as a pulled book does; its files stay
      // in the account until they are downloaded.
      sync::stamp_field(sync::log_entry(log, sync::kKindBook, uuid), "deleted", Json(false), now);
      TRY(sync::apply_remote_book(log, library, uuid));
    }

    if (in_sync) {
      // The log never records that a book absent from the library left a collection, so
      // a restored book rejoins every collection whose entry named it.
      for (const std::string& key : sync::collection_item_keys(log))
        TRY(sync::apply_remote_collection(log, library, key, now));
      TRY(sync::build_sync_items(log, library, now));
      TRY(sync::save_sync_log(log, library));
    }
    return {};
  });
}

Json removed_books_json(const std::vector<sync::RemovedBook>& books) {
  Json answer = Json::array();
  for (const sync::RemovedBook& book : books)
    answer.push_back(
        Json{{"uuid", book.uuid}, {"title", book.title}, {"authors", book.authors}, {"removed_at", book.removed_at}});
  return answer;
}

}  // namespace kesta::app
