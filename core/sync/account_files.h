// The files a book has in the account but not on this device, read from the book's
// change-log entry: each field "f:" followed by a SHA-256 is one file, and the field
// "u:" with the same SHA-256 tells whether the account already holds it. Called by the
// book readers with the Library lock held; only reads.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/base/core_error.h"
#include "core/store/book_record.h"
#include "core/store/library.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// Fills elsewhere of every book without files, in the ascending order of the field
// names (so by SHA-256). Books with files keep theirs; when every book has files the
// database is not touched. A fields text that is no valid change-log object fails with
// Json.
CoreResult<void> account_files_of_book(Library& library, std::span<BookRecord> books);

// The RemoteFile a field of a book entry describes, or none when the field is no file
// field ("f:" and 64 lower-case hex digits). Unusable members take their defaults.
std::optional<RemoteFile> remote_file_entry(std::string_view name, const Stamped& field, const LogFields& fields);

// Records a file fetched from the account as a file of the book, stored at `path`
// (books/xx/sha.ext) with `size` bytes on disk. A row the table's uniqueness rules reject
// (the same SHA-256 held by another book) is silently not added.
CoreResult<void> add_account_file(Library& library, std::int64_t book_id, const RemoteFile& file, std::string_view path,
                                  std::uint64_t size);

}  // namespace kesta::sync
