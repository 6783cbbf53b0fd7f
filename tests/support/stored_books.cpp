/*
 * Builds a book record whose single EPUB really lies on the disk, its size governed by letters
 * from a seeded generator.
 */
#include "tests/support/stored_books.h"

#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"

namespace kesta::test {

std::string incompressible_letters(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, ' ');
  std::uint32_t state = seed;
  for (char& c : bytes) {
    // The 32-bit product wraps by design. The letter comes from the high bits, since the low ones
    // repeat quickly: seed 1 gives state 1103527590, whose top half 16838 leaves 16, so 'q'.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return bytes;
}

BookRecord stored_epub_book(std::int64_t id, const std::string& title, const std::filesystem::path& folder,
                            std::size_t body_size, std::uint32_t seed) {
  BookRecord record;
  record.id = id;
  record.metadata.title = title;
  record.metadata.authors = {"Writer"};
  FileRecord file;
  file.id = record.id;
  file.format = FileFormat::epub;
  file.protection = Protection::none;
  file.path = (folder / (title + ".epub")).string();
  write_file(file.path, small_epub_bytes({.title = title, .body = incompressible_letters(body_size, seed)}));
  record.files.push_back(file);
  return record;
}

}  // namespace kesta::test
