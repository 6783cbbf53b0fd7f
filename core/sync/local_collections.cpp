/*
 * Gathers collections with their member books, the members a log entry records, and series marks.
 * The collection query yields one row for each link, and the rows are folded into one record by
 * uuid. Series marks come from a statement the caller has prepared, read by column position.
 */
#include "core/sync/local_collections.h"

#include <optional>

namespace kesta::sync {

CoreResult<LocalCollections> local_collections(db::Connection& conn) {
  db::Statement rows =
      TRY(conn.prepare("SELECT c.uuid, c.name, b.uuid FROM collections c\n"
                       "         LEFT JOIN collection_books cb ON cb.collection_id = c.id\n"
                       "         LEFT JOIN books b ON b.id = cb.book_id"));
  LocalCollections collections;
  while (TRY(rows.step())) {
    std::string uuid = TRY(rows.get<std::string>(0));
    std::string name = TRY(rows.get<std::string>(1));
    std::optional<std::string> member = TRY(rows.get<std::optional<std::string>>(2));
    // The first row of a collection gives its name.
    auto [it, added] = collections.try_emplace(std::move(uuid), LocalCollection{std::move(name), {}});
    // The left joins give a collection without books one row with a NULL member, so it still
    // appears, with an empty set.
    if (member) it->second.members.insert(std::move(*member));
  }
  return collections;
}

std::vector<LoggedMember> logged_members(const SyncLog& log, const LogEntry& entry) {
  std::vector<LoggedMember> members;
  for (const auto& [name, field] : entry.fields) {
    // A member field holding anything but true is passed over.
    if (!name.starts_with("m:") || !json_equal(field.value, Json(true))) continue;
    std::string uuid = name.substr(2);
    std::string survivor = merge_target(log, kKindBook, uuid);
    // Two recorded uuids may share one survivor; both are kept.
    members.push_back(LoggedMember{std::move(uuid), std::move(survivor)});
  }
  return members;
}

CoreResult<std::vector<SeriesMarkRow>> series_mark_rows(db::Statement& statement) {
  std::vector<SeriesMarkRow> rows;
  while (TRY(statement.step())) {
    SeriesMarkRow row;
    row.name = TRY(statement.get<std::string>(0));
    row.starred = TRY(statement.get<std::int64_t>(1)) != 0;
    row.status = TRY(statement.get<std::string>(2));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kesta::sync
