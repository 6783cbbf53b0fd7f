// Importing a whole calibre library: every calibre book's files go into one library
// book, calibre's metadata fills in (or, for a book this import created, replaces)
// what the files gave, calibre's rating and cover.jpg are taken when the book has
// none. Each calibre book owns one transaction (its files' rows with calibre's
// metadata, rating and cover), so an interrupted run never leaves a book half
// imported. One calibre book's failure becomes a line of the report and the run goes
// on. Called with the Library lock held, on a blocking thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/calibre/calibre_book.h"
#include "core/db/bounded_connection.h"
#include "core/store/book_edits.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace kesta::calibre {

struct CalibreImportReport {
  std::uint64_t books_seen = 0;
  std::uint64_t books_created = 0;
  std::uint64_t files_imported = 0;
  std::uint64_t skipped_missing = 0;
  std::vector<std::string> errors;    // in the order they happened
  std::vector<std::string> warnings;  // notes of the successful file imports

  bool operator==(const CalibreImportReport&) const = default;
};

// Told after each calibre book: books handled so far and calibre books found.
using CalibreProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Reads `folder`/metadata.db (read-only, closed before the first book) and imports
// every calibre book in calibre id order. Fails only when metadata.db is missing
// ("not found: no metadata.db in {folder}"), is no regular file, is unreadable (a Db
// error), or its reading goes past the bounds (calibre_too_much_sentence).
CoreResult<CalibreImportReport> import_calibre_library(Library& library, std::string_view folder,
                                                       const CalibreProgress& progress, db::QueryBounds bounds = {});

// The first half of it, which needs no library: calibre's books, read from
// `folder`/metadata.db with the same failures. A caller that holds the library's lock
// only for the import runs this before taking it, so that a database that cannot be
// read, however it fails, never holds the library up.
CoreResult<std::vector<CalibreBook>> read_calibre_library(std::string_view folder, db::QueryBounds bounds = {});

// "The calibre library in {folder} could not be read: reading its metadata.db took too
// long or needed too much space": a reading that went past its time or the room of its
// temporary files, which no calibre library needs (an endless view in place of a table).
std::string calibre_too_much_sentence(std::string_view folder);

// The second half: imports the books read from `folder` in their order.
CalibreImportReport import_calibre_books(Library& library, std::string_view folder,
                                         const std::vector<CalibreBook>& books, const CalibreProgress& progress);

// One calibre book in one transaction of its own, every outcome going into the report.
void import_calibre_book(Library& library, const std::filesystem::path& folder, const CalibreBook& book,
                         CalibreImportReport& report);

// calibre's rating (stars doubled) as 1 to 5 stars; none for 0 or less. Values past
// calibre's 10 count as 10.
std::optional<std::uint8_t> calibre_stars(std::optional<std::int64_t> rating);

// What calibre's metadata changes in a book: everything for a book this import
// created; otherwise only what is empty, and identifiers that are missing.
MetadataPatch calibre_metadata_patch(const CalibreBook& calibre, const Metadata& book, bool created);

// Whether any field of the patch is set.
bool patch_sets_anything(const MetadataPatch& patch);

}  // namespace kesta::calibre
