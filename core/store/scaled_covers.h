// Pruning the scaled covers kept in thumbnails/ (core/files/thumbnail_cache.h): a copy is
// named by its cover's SHA-256, so a replaced cover, or the cover of a book that left the
// library and the trash, leaves copies nothing will ask for again. A copy whose cover no
// live or removed book names goes; everything else in the folder stays.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"

namespace kesta {

// The stored paths of the covers that books name: live books' and removed books'
// (their snapshots); a path named twice comes twice. One read.
CoreResult<std::vector<std::string>> named_cover_paths(Library& library);

// A step that needs the library; run by WithLibrary with the library to hand (under the
// Library lock, in the program).
using LibraryStep = std::function<CoreResult<void>(Library&)>;
using WithLibrary = std::function<CoreResult<void>(const LibraryStep&)>;

// With the library, reads the covers books name and the SHA-256s cached for them; then
// without it finds each cover's SHA-256 (reading only a cover whose file changed since
// its SHA-256 was cached: the first pruning of a large library reads every cover once)
// and removes the scaled copies of no named cover that were made before the pruning
// began; then with the library again caches the SHA-256s it read, in one transaction.
// A cover that exists but cannot be read ends the pruning before anything is removed
// (Io). The number of copies removed; none for a library without a folder.
CoreResult<std::size_t> prune_scaled_covers(const WithLibrary& with_library);

}  // namespace kesta
