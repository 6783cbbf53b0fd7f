// What this connection's own writes changed in the tables the local scan reads, so that
// a scan after a star or a rating looks at the edited book and not at every book.
// Temporary triggers (they live with the connection and never touch kesta.db) note each
// write as it is made, whatever command made it, in the table temp.sync_edits:
// - a book by uuid: its row, its files or its removed-book row was written;
// - the books whose files were written, by uuid;
// - that a collection, a member, a series mark, or the change log itself was written;
// - that the library was reshaped: a book came or went, or a cover path or file changed.
// Writes through another connection fire none of them; the held log's mark tells those
// apart (SQLite's data version moves), and so does a connection opened again.
// Library lock held by every caller.
#pragma once

#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta::sync {

struct LocalEdits {
  // In byte order, each once.
  std::vector<std::string> books;
  std::vector<std::string> books_with_files;
  bool collections = false;  // a collection, a member, or a new book (a logged member may be back)
  bool series = false;
  bool log = false;  // sync_items was written (a restore records itself there)
  // A book came or went (or its removed-book row), or a book's uuid, cover path or files
  // changed: what the answers kept beside the held log rest on (held_log.h).
  bool reshaped = false;

  bool empty() const {
    return books.empty() && books_with_files.empty() && !collections && !series && !log && !reshaped;
  }
};

// Creates the record's table and triggers on this connection when they are missing.
CoreResult<void> start_recording_edits(db::Connection& conn);
// The edits recorded since they were last forgotten. Needs start_recording_edits.
CoreResult<LocalEdits> recorded_edits(db::Connection& conn);
// Whether a file row was written (added, moved to another book or removed) since the
// edits were last forgotten. Needs start_recording_edits.
CoreResult<bool> files_written(db::Connection& conn);
// Forgets every recorded edit, or only the writes of the change log.
CoreResult<void> forget_edits(db::Connection& conn);
CoreResult<void> forget_log_writes(db::Connection& conn);

}  // namespace kesta::sync
