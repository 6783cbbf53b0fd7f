// Collecting a backup: the whole library read in one pass, a book at a time, into the
// finished manifest's records, every archive entry name chosen, with the files on disk
// each entry is copied from and the problems found so far. Only reads; the caller holds the Library lock, so the
// manifest shows the library at one moment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/manifest.h"
#include "core/backup/packed_texts.h"
#include "core/store/library.h"

namespace kesta {

// One book as the writer needs it: its stored files (entry names, sizes and SHA-256s) and
// cover, where their bytes come from, and its title for problem lines. The rest of its
// record is only in its manifest text.
struct CollectedBook {
  std::string title;
  std::vector<SavedFile> files;
  std::vector<std::filesystem::path> sources;  // one per file
  std::optional<std::string> cover;            // the cover's entry name
  std::optional<std::filesystem::path> cover_source;
};

// A CollectedBook as the bytes `books` keeps, and back.
std::string pack_book(const CollectedBook& book);
CoreResult<CollectedBook> unpack_book(std::string_view packed);

struct CollectedBackup {
  Manifest manifest;  // all but the books
  // Each book's CollectedBook (pack_book), in library order; read back once.
  PackedTexts books;
  std::uint64_t entries = 0;  // the files and covers of all books, the archive's entries but one
  // Each book's record as the manifest writes it (ManifestWriter::book_text), in the
  // order of `books`: a large library's records held as records would take hundreds of
  // MB through the whole backup.
  PackedTexts texts;
  std::vector<std::string> problems;
  OptionalFolder folder;  // the library folder, for the writer's checks after the lock
};

// `settings` goes into the manifest unchanged ({"kindle": …}). A database error ends
// the collection; a book without any stored file is kept without files and gets the
// problem line "\"{title}\": its file is not on this computer".
CoreResult<CollectedBackup> collect_backup(Library& library, Json settings);

}  // namespace kesta
