// The statements a backup and its restore need beyond the common readers: the local
// time a backup is dated with, finding a book by uuid or a stored file by content,
// filling an existing book's gaps from a backup, inserting a restored book and its file
// rows, and a series mark that only comes in when no mark of its name exists. Each is
// one statement run inside its caller's transaction; the Library lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"
#include "core/store/library.h"
#include "core/store/series_mark_records.h"

namespace kesta {

// SQLite's local "YYYY-MM-DD HH:MM:SS" now.
CoreResult<std::string> local_time_text(Library& library);

CoreResult<std::optional<std::int64_t>> book_id_by_uuid(Library& library, std::string_view uuid);

struct StoredContent {
  std::int64_t book_id = 0;
  std::string path;  // stored form
};
// The first files row holding that content.
CoreResult<std::optional<StoredContent>> file_by_sha256(Library& library, std::string_view sha256);

// What a backup brings to a book: rating and position where the book has none, the
// status where the book's is "none"; the metadata is the merged record's JSON.
struct BackupBookValues {
  std::string metadata_json;
  std::optional<std::int64_t> rating;
  std::optional<std::string> position_json;
  ReadingStatus status = ReadingStatus::none;
};
CoreResult<void> fill_book_from_backup(Library& library, std::int64_t book_id, const BackupBookValues& values);
// A new books row; an added_at SQLite cannot read becomes now. Answers its id.
CoreResult<std::int64_t> insert_backup_book(Library& library, std::string_view uuid, std::string_view added_at,
                                            bool starred, const BackupBookValues& values);
// A files row, unless a row already holds that content.
CoreResult<void> insert_file_if_new(Library& library, std::int64_t book_id, FileFormat format, Protection protection,
                                    std::string_view stored_path, std::uint64_t size, std::string_view sha256);

// Adds the mark unless a mark of that name, ignoring ASCII case, exists.
CoreResult<void> insert_series_mark_if_new(Library& library, const SeriesMark& mark);

}  // namespace kesta
