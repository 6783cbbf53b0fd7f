// Books as the store hands them to an export, a backup or a copy to an e-reader, written
// as real EPUB files whose size on disk is known. For tests; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/store/book_record.h"

namespace kesta::test {

// Letters that do not compress, so that a file's size on disk is what was asked for. The
// same seed gives the same letters.
std::string incompressible_letters(std::size_t size, std::uint32_t seed);

// A record of one unprotected EPUB by "Writer", written at folder/<title>.epub with a
// chapter of `body_size` incompressible letters; the file's id is the book's.
BookRecord stored_epub_book(std::int64_t id, const std::string& title, const std::filesystem::path& folder,
                            std::size_t body_size, std::uint32_t seed);

}  // namespace kesta::test
