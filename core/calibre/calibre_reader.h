// Reading a calibre library's metadata.db into CalibreBook records. The database is
// opened read-only, so calibre's file is never created or written; the reader keeps no
// state and does not look at the book folders. A connection and its reading belong to
// one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/core_error.h"
#include "core/calibre/calibre_book.h"
#include "core/db/bounded_connection.h"
#include "core/db/connection.h"

namespace kesta::calibre {

// Opens an existing metadata.db read-only, without SQLite's own mutex, its reading held
// within the bounds (calibre's database is outside input: a view in place of a table
// can make a query that never ends). Never creates it.
CoreResult<std::unique_ptr<db::BoundedConnection>> open_calibre_db(const std::filesystem::path& metadata_db,
                                                                   db::QueryBounds bounds = {});

// Every calibre book, in ascending calibre id. Fails as a whole with a Db error when the
// file is not a calibre database, a link table it needs is missing, or a value has an
// unexpected type; the optional tables (comments, identifiers, ratings with their link
// table) are read only when present, and a failing language read only empties that
// book's languages. Texts that are not UTF-8 are read with U+FFFD for their bad bytes,
// but for the book's folder, kept as its bytes.
CoreResult<std::vector<CalibreBook>> read_calibre_db(db::Connection& connection);

// Whether a table (not a view) of that name exists.
CoreResult<bool> calibre_table_exists(db::Connection& connection, std::string_view table);

}  // namespace kesta::calibre
