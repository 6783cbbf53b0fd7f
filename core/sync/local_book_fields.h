// The book side of the local scan: every book of the library as the change log should
// record it (its metadata members, its own columns, its cover's fingerprint and one
// field per file, each value in the log's normal form), and the log entries whose
// thing is no longer in the library. Only reads (apart from the cover cache).
// Called with the Library lock held, inside the caller's transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/json/json.h"
#include "core/store/stored_paths.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

struct LocalBook {
  // added_at in milliseconds since 1970 as SQLite reads the text; 1000 when it is no
  // date and time.
  std::int64_t added_at_ms = 0;
  // Field name to normalized value, in byte order of the names.
  std::map<std::string, Json, std::less<>> fields;
};

using LocalBooks = std::unordered_map<std::string, LocalBook>;

// Two reads: every files row, then every books row. A metadata text that is not one
// JSON object fails the whole call with Json; a column of an unexpected type with Db.
CoreResult<LocalBooks> local_book_fields(db::Connection& conn, const OptionalFolder& folder);
// The same for the books of these uuids alone (two reads each); a uuid no book has is
// left out of the answer.
CoreResult<LocalBooks> local_book_fields(db::Connection& conn, const OptionalFolder& folder,
                                         const std::vector<std::string>& uuids);

// The keys of the live entries of a kind that have fields and whose thing is not
// local, in log order.
std::vector<std::string> vanished_keys(const SyncLog& log, std::string_view kind,
                                       const std::function<bool(const std::string&)>& is_local);

}  // namespace kesta::sync
