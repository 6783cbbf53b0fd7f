// Reading a calibre library's metadata.db into CalibreBook records. The database is
// opened read-only, so calibre's file is never created or written; the reader keeps no
// state and does not look at the book folders. A connection and its reading belong to
// one thread at a time.
#pragma once

#include <filesystem>
#include <vector>

#include "core/base/core_error.h"
#include "core/calibre/calibre_book.h"
#include "core/db/connection.h"

namespace kesta::calibre {

// Opens an existing metadata.db read-only, without SQLite's own mutex. Never creates it.
CoreResult<db::Connection> open_calibre_db(const std::filesystem::path& metadata_db);

// Every calibre book, in ascending calibre id. Fails as a whole with a Db error when the
// file is not a calibre database, a link table it needs is missing, or a value has an
// unexpected type; the optional tables (comments, identifiers, ratings with their link
// table) are read only when present, and a failing language read only empties that
// book's languages.
CoreResult<std::vector<CalibreBook>> read_calibre_db(db::Connection& connection);

// Whether a table (not a view) of that name exists.
CoreResult<bool> calibre_table_exists(db::Connection& connection, std::string_view table);

}  // namespace kesta::calibre
