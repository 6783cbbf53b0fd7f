// The library database's schema script: three batches of CREATE … IF NOT EXISTS
// statements, run at every opening, so running them on an existing database changes
// nothing. Columns that older databases lack are added by migrate_schema.
#pragma once

#include <string_view>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta {

// Books, files, series marks, collections and their members, with two indices.
extern const std::string_view kSchemaBooks;
// The change log and settings of sync.
extern const std::string_view kSchemaSync;
// Snapshots of removed books.
extern const std::string_view kSchemaRemoved;

// Runs the three batches in order, each as one batch without a transaction.
CoreResult<void> create_schema(db::Connection& conn);

// Adds what older databases lack: the columns starred, status, rating, cover_path and
// position of books, the column uuid of collections, and the unique index on it.
// Each step tests before it changes, so an interrupted migration goes on at the next
// opening; on an up-to-date database it only reads.
CoreResult<void> migrate_schema(db::Connection& conn);

}  // namespace kesta
