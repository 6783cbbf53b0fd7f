// Adding one book file to the library: it is read once as a stream, fingerprinted
// (SHA-256) and copied in the same pass (so memory stays a few MB whatever its size), a
// content the library already holds is recognised, a new file is put in the content-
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/files/regular_file.h"
#include "core/files/staged_file.h"
#include "core/format/detect_format.h"
#include "core/store/book_record.h"
#include "core/store/library.h"
#include "core/store/metadata.h"
#include "core/zip/zip_source.h"

namespace kesta {

struct ImportOutcome {
  BookRecord book;                 // as read back from the store
  std::vector<std::string> notes;  // problems that did not stop the import (a cover left out)
  bool added = false;              // false when the content was in the library already
  // The book file and cover this call created, for a caller whose own transaction
  // around the call fails afterwards.
  std::vector<std::filesystem::path> written;
};

// A book file as read for its import. Only a regular file is read (links followed);
// anything else fails with not_regular_file (core/files/regular_file.h).
struct SourceFile {
  std::filesystem::path path;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  DetectedFormat detected;
  // Exactly the bytes that were fingerprinted, for detection and the EPUB's package and
  // cover: the copy made while hashing, or the source itself in a library without a
  // folder or when no copy was needed (identify_uncopied_source).
  std::shared_ptr<const zip::ZipSource> bytes;
  // That copy, waiting in books/ under a temporary name until store_book_file names it
  // by its content; dropped (and removed) with the SourceFile when it is not needed.
  std::optional<StagedFile> staged;
  // Why the copy could not be made (too little room on the library's disk, a write that
  // failed), with the source kept open here and nothing fingerprinted:
  // identify_uncopied_source tells whether the library holds its content already.
  std::optional<CoreError> uncopied;
  RegularFile unread;

  // Only a DRM-free EPUB gives metadata and a cover.
  bool plain_epub() const { return detected.format == FileFormat::epub && detected.protection == Protection::none; }
};

struct StoredBookFile {
  std::filesystem::path path;  // full path of the book file the library keeps
  bool created = false;        // this call wrote it
};

// What an import does for a new book before it records it, none of it in the library's
// database: the book's identity, its metadata from its package (or its file name), and
// its cover written under a temporary name in covers/, on its way to the disk.
struct PreparedBook {
  std::string uuid;
  CoreResult<Metadata> metadata = fail(CoreError::unsupported("not prepared"));  // or why it could not be read
  std::vector<std::string> notes;    // a cut to the limits, a cover left out
  std::optional<StagedFile> cover;   // none when the book has none
  std::filesystem::path cover_path;  // the name the cover takes once placed
};

CoreResult<ImportOutcome> add_book_file(Library& library, const std::filesystem::path& path);
// The same for a file read_source_file has read already for this library's folder, and
// prepare_book has prepared when given (it is prepared here otherwise, once the file is
// known to be new). The reading and the preparing need no library, so they may be done
// before the library is taken; what was prepared for a file already in the library is
// dropped.
CoreResult<ImportOutcome> add_source_file(Library& library, SourceFile source, std::optional<PreparedBook> prepared);
// Starts the file's copy on its way to the disk and prepares its book as a new one, for
// a library in `folder`.
PreparedBook prepare_book(const OptionalFolder& folder, SourceFile& source);

// Opens the file (a regular file only), streams it through SHA-256 and, in a library
// with a folder, into a staged copy in books/, then detects its format from that copy.
// A copy the disk cannot take (too little free space, a write that fails) is dropped and
// the rest left for identify_uncopied_source.
CoreResult<SourceFile> read_source_file(const Library& library, const std::filesystem::path& path);
// The same given the library's folder alone (none: the file is read where it is).
CoreResult<SourceFile> read_source_file(const OptionalFolder& folder, const std::filesystem::path& path);
// For a file whose copy could not be made: when the library holds a file of its size,
// fingerprints it where it is and, when that content is the library's already, makes it
// a source like any other (a known book needs no copy, so no disk error answers it).
// Otherwise, and for a content the library does not hold, fails with why the copy could
// not be made. Nothing to do for a file that was copied.
CoreResult<void> identify_uncopied_source(Library& library, SourceFile& source);
// "SELECT book_id FROM files WHERE sha256 = ?1"
CoreResult<std::optional<std::int64_t>> book_id_by_sha256(Library& library, std::string_view sha256);
// The same content imported again: a plain EPUB now gives the book its authors (when it
// has none) and its cover (when its own is gone), and marks the file unprotected. A cover
// that cannot be taken leaves no note: only a book an import adds is told to come in
// without one.
CoreResult<void> refresh_existing_book(Library& library, std::int64_t book_id, const SourceFile& source,
                                       std::vector<std::string>& notes);
// The metadata of an EPUB's package document.
CoreResult<Metadata> read_epub_metadata(const std::filesystem::path& path);
// A Metadata whose title is the file name without its last extension ("Untitled" when
// there is none to take) and whose other fields are empty.
Metadata metadata_from_file_name(const std::filesystem::path& path);
// Puts the staged copy in books/ (flushed to the disk first) unless that content is
// there already. A library without a folder keeps the source path and writes nothing.
CoreResult<StoredBookFile> store_book_file(Library& library, SourceFile& source);
// Writes the EPUB's declared cover to covers/{uuid}.{extension}; a failure becomes the
// note "{path}: imported without a cover ({error})" and no cover.
std::optional<std::filesystem::path> store_epub_cover(Library& library, const SourceFile& source, std::string_view uuid,
                                                      std::vector<std::string>& notes);
// The files row of a stored book file.
CoreResult<void> insert_file_row(db::Connection& conn, std::int64_t book_id, const SourceFile& source,
                                 std::string_view stored_path);

}  // namespace kesta
