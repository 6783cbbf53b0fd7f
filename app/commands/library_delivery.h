// Reading the books that leave the library (exports, e-reader and Kindle copies): one
// record per id, in the order of the ids, duplicates kept. Runs inside a library job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/book_record.h"
#include "core/store/library.h"

namespace kesta::app {

// The books, or Invalid "book {id} not found" for the first id without one (nothing
// else is answered then).
CoreResult<std::vector<BookRecord>> books_for_delivery(Library& library, const std::vector<std::int64_t>& ids);

// The library's folder, where kindle.json lives; Invalid "this library has no folder for
// settings" for a library without one.
CoreResult<std::filesystem::path> settings_folder(const Library& library);

}  // namespace kesta::app
