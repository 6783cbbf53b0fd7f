// Reading back the snapshot of a removed book from removed_books, for restoring it,
// for merging two removed entries, and for listing what can be brought back. Only
// reads. Called with the Library lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/json/json_decode.h"
#include "core/store/removed_snapshot.h"

namespace kesta {

// The snapshot records as JSON: an object (keys in any order, unknown keys skipped, a
// key twice refused) or an array of the values in field order. rating, cover_path and
// position of a Row may be null or missing.
CoreResult<void> decode(JsonValue v, snapshot::Row& out);
CoreResult<void> decode(JsonValue v, snapshot::File& out);

namespace sync {

// "SELECT book, files, collections FROM removed_books WHERE uuid = ?1", the three
// texts decoded. None when the uuid has no entry; a text that does not decode is a
// Json error.
CoreResult<std::optional<RemovedSnapshot>> read_removed_book(db::Connection& conn, std::string_view uuid);

// The text of a files column: a JSON array of File records.
CoreResult<std::vector<snapshot::File>> parse_file_snapshots(std::string_view text);

// Whether a stored path names an existing regular file (links followed); a relative
// path is taken from the folder that holds the connection's database file. A path
// that cannot be examined counts as absent.
bool stored_file_exists(db::Connection& conn, std::string_view stored_path);

}  // namespace sync
}  // namespace kesta
