// Attaching one more book file to a book that already exists: the file is stored by
// its content as an import stores it, an unprotected EPUB lends its cover to a book
// without one, and a files row joins the book. No book is created and the metadata
// changes only through the refresh of a file the book already holds. Owns its
// transaction (a savepoint inside a caller's). Called with the Library lock held.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/core_error.h"
#include "core/store/import_file.h"
#include "core/store/library.h"

namespace kesta::calibre {

// The book as it now stands with the notes gathered; `added` is always false. A file
// whose content another book holds fails with "{path} is already in the library as
// book {id}". A failure adds no files row, and removes the book file and cover that
// this call wrote (never one that was there before).
CoreResult<ImportOutcome> attach_book_file(Library& library, std::int64_t book_id, const std::filesystem::path& path);

}  // namespace kesta::calibre
