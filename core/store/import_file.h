// Adding one book file to the library: it is read and fingerprinted (SHA-256), a content
// the library already holds is recognised, a new file is copied into the content-
// addressed folder books/{first two hex digits}/{sha256}.{extension}, an unprotected EPUB
// gives its metadata and cover (covers/{uuid}.{extension}), and the new book with its file
// is recorded in one transaction. add_book_file and refresh_existing_book own their
// transactions (inside a caller's transaction each is a savepoint of it); the other
// functions here are single statements or reads and run inside their caller's.
//
// Called with the Library lock held, on a blocking-pool thread; the books and covers
// folders are only written under that lock, so two imports never interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/format/detect_format.h"
#include "core/store/book_record.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace kesta {

struct ImportOutcome {
  BookRecord book;                 // as read back from the store
  std::vector<std::string> notes;  // problems that did not stop the import (a cover left out)
  bool added = false;              // false when the content was in the library already
  // The book file and cover this call created, for a caller whose own transaction
  // around the call fails afterwards.
  std::vector<std::filesystem::path> written;
};

// A book file as read for its import.
struct SourceFile {
  std::filesystem::path path;
  std::string contents;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  DetectedFormat detected;

  // Only a DRM-free EPUB gives metadata and a cover.
  bool plain_epub() const { return detected.format == FileFormat::epub && detected.protection == Protection::none; }
};

struct StoredBookFile {
  std::filesystem::path path;  // full path of the book file the library keeps
  bool created = false;        // this call wrote it
};

CoreResult<ImportOutcome> add_book_file(Library& library, const std::filesystem::path& path);

// Detection, then the whole file in memory with its SHA-256.
CoreResult<SourceFile> read_source_file(const std::filesystem::path& path);
// "SELECT book_id FROM files WHERE sha256 = ?1"
CoreResult<std::optional<std::int64_t>> book_id_by_sha256(Library& library, std::string_view sha256);
// The same content imported again: a plain EPUB now gives the book its authors (when it
// has none) and its cover (when its own is gone), and marks the file unprotected.
CoreResult<void> refresh_existing_book(Library& library, std::int64_t book_id, const SourceFile& source,
                                       std::vector<std::string>& notes);
// The metadata of an EPUB's package document.
CoreResult<Metadata> read_epub_metadata(const std::filesystem::path& path);
// A Metadata whose title is the file name without its last extension ("Untitled" when
// there is none to take) and whose other fields are empty.
Metadata metadata_from_file_name(const std::filesystem::path& path);
// Writes the file into books/ unless that content is there already. A library without
// a folder keeps the source path and writes nothing.
CoreResult<StoredBookFile> store_book_file(Library& library, const SourceFile& source);
// Writes the EPUB's declared cover to covers/{uuid}.{extension}; a failure becomes the
// note "{path}: imported without a cover ({error})" and no cover.
std::optional<std::filesystem::path> store_epub_cover(Library& library, const std::filesystem::path& path,
                                                      std::string_view uuid, std::vector<std::string>& notes);
// The files row of a stored book file.
CoreResult<void> insert_file_row(db::Connection& conn, std::int64_t book_id, const SourceFile& source,
                                 std::string_view stored_path);

}  // namespace kesta
