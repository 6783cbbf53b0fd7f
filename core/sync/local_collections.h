// The collection and series side of the local scan: every collection with the uuids
// of its member books, the members a collection's log entry records (each with the
// book that stands for it after merges), and the series mark rows. Only reads.
// Called with the Library lock held, inside the caller's transaction.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/db/statement.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

struct LocalCollection {
  std::string name;
  std::unordered_set<std::string> members;  // book uuids
};

using LocalCollections = std::unordered_map<std::string, LocalCollection>;

// One query over collections with their links and books. Every collection must have a
// uuid by now (the scan gives one first); a NULL uuid is Db.
CoreResult<LocalCollections> local_collections(db::Connection& conn);

struct LoggedMember {
  std::string uuid;      // as the entry records it
  std::string survivor;  // the book that stands for it after merges
};

// The fields "m:<uuid>" that hold true, in name order.
std::vector<LoggedMember> logged_members(const SyncLog& log, const LogEntry& entry);

struct SeriesMarkRow {
  std::string name;
  bool starred = false;
  std::string status;
};

// Steps the caller's "SELECT name, starred, status FROM series_marks" to its end.
CoreResult<std::vector<SeriesMarkRow>> series_mark_rows(db::Statement& statement);

}  // namespace kesta::sync
