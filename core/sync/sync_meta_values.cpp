#include "core/sync/sync_meta_values.h"

#include "core/db/transaction.h"

namespace kesta::sync {

CoreResult<std::optional<std::string>> read_sync_meta_value(Library& library, std::string_view name) {
  return library.conn.query_value<std::string>("SELECT value FROM sync_meta WHERE name = ?1", name);
}

CoreResult<void> write_sync_meta_value(Library& library, std::string_view name, std::string_view value) {
  TRY(library.conn.execute("INSERT OR REPLACE INTO sync_meta (name, value) VALUES (?1, ?2)", name, value));
  return {};
}

CoreResult<bool> read_keep(Library& library) {
  std::optional<std::string> keep = TRY(read_sync_meta_value(library, "keep"));
  return keep && *keep == "yes";
}

CoreResult<void> forget_sync_history(Library& library) {
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    TRY(library.conn.execute("DELETE FROM sync_items"));
    TRY(library.conn.execute("DELETE FROM sync_meta"));
    return {};
  });
}

}  // namespace kesta::sync
