// Removing books (reversibly, through a snapshot in removed_books) and folding
// duplicates together: one live book into another, or one removed book's snapshot
// into another's. None of these opens a transaction: callers that need several steps
// to hold together run them inside their own. Called with the Library lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/store/removed_snapshot.h"

namespace kesta {

// Moves the book into removed_books (replacing an older snapshot of its uuid) and
// deletes its row; its files and collection links go by cascade. The book file and
// the cover stay on the disk. False when no book has the id.
CoreResult<bool> remove_book(db::Connection& conn, std::int64_t book_id);

// Folds the book gone_id into kept_id: its files and collection links move over, the
// kept book takes its cover only when it has none, and the gone book's row is deleted
// without a snapshot.
CoreResult<void> merge_duplicate_book(db::Connection& conn, std::int64_t gone_id, std::int64_t kept_id);

// Folds the removed-books snapshot of gone_uuid into that of kept_uuid: moved over
// when kept_uuid has none, else its files and collection ids are appended to the
// kept one's and its own row deleted.
CoreResult<void> merge_removed_entries(db::Connection& conn, std::string_view gone_uuid, std::string_view kept_uuid);

// Inserts a books row from a snapshot under its uuid (the row gets a new id), its
// metadata cut to the limits: a snapshot taken before them may hold texts of any size.
CoreResult<void> insert_book_from_snapshot(db::Connection& conn, std::string_view uuid, const snapshot::Row& row);

// The extension of a stored path's file name when it is 1 to 8 ASCII letters or
// digits, lower-cased, else "bin".
std::string extension_or_bin(std::string_view path);

// The compact JSON texts of the three snapshot columns.
CoreResult<std::string> row_snapshot_json(const snapshot::Row& row);
CoreResult<std::string> file_snapshots_json(const std::vector<snapshot::File>& files);
CoreResult<std::string> collection_ids_json(const std::vector<std::int64_t>& ids);

// Maps a row of "SELECT format, protection, path, size, sha256 …" to a File.
CoreResult<snapshot::File> file_snapshot_from_row(const db::Statement& row);
// The ids of the collections that hold the book, in the order SQLite returns them.
CoreResult<std::vector<std::int64_t>> collection_ids_of_book(db::Connection& conn, std::int64_t book_id);

}  // namespace kesta
