#include "core/store/import_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/db/transaction.h"
#include "core/epub/container.h"
#include "core/epub/cover.h"
#include "core/sync/file_marks.h"
#include "core/epub/entries.h"
#include "core/epub/entry_text.h"
#include "core/epub/opf_metadata.h"
#include "core/export/file_names.h"
#include "core/files/file_kind.h"
#include "core/files/image_kind.h"
#include "core/files/inner_folder.h"
#include "core/files/regular_file.h"
#include "core/files/stream_file.h"
#include "core/files/replace_file.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/metadata_limits.h"
#include "core/store/stored_paths.h"
#include "core/store/unfinished_restore.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/zip/zip_reader.h"

namespace kesta {

namespace {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// An EPUB opened for its import: the archive, and its package document read once for
// both the metadata and the cover.
struct OpenedEpub {
  zip::ZipReader archive;
  std::string package_path;
  std::string package_text;
};

CoreResult<OpenedEpub> read_package(zip::ZipReader archive) {
  std::string package_path = TRY(epub::read_container(archive));
  std::string package_text = TRY(epub::read_text_entry(archive, package_path));
  return OpenedEpub{std::move(archive), std::move(package_path), std::move(package_text)};
}

CoreResult<OpenedEpub> open_epub(const std::filesystem::path& path) {
  return read_package(TRY(zip::ZipReader::open(TRY(zip::open_file_source(path)))));
}

// The fingerprinted bytes as an archive, read through its central directory: what is
// imported is exactly what was fingerprinted, and only the entries asked for are read.
CoreResult<OpenedEpub> open_epub(const SourceFile& source) {
  return read_package(TRY(zip::ZipReader::open(source.bytes)));
}

CoreResult<Metadata> package_metadata(const OpenedEpub& epub) { return epub::parse_opf_metadata(epub.package_text); }

// The metadata as the library keeps it: within its limits, a cut noted under the file's
// name.
void keep_within_limits(Metadata& metadata, const std::filesystem::path& source, std::vector<std::string>& notes) {
  if (cut_metadata_to_limits(metadata)) notes.push_back(metadata_cut_note(path_text(source)));
}

// The declared cover's entry name and bytes, or none when the package declares none.
struct CoverEntry {
  std::string name;
  std::string bytes;
};
CoreResult<std::optional<CoverEntry>> declared_cover(const OpenedEpub& epub) {
  const zip::ZipReader& archive = epub.archive;
  std::optional<std::string> entry = TRY(epub::find_epub_cover(archive, epub.package_text, epub.package_path));
  if (!entry) return std::optional<CoverEntry>();
  CoverEntry cover{*entry, {}};
  zip::ZipEntryStream stream = TRY(archive.open_entry(std::string_view(*entry)));
  auto read = stream.read_all(cover.bytes, epub::kMaxShownEntryBytes);
  if (!read.ok()) return fail(CoreError::io(std::move(read).error().text));
  return std::optional<CoverEntry>(std::move(cover));
}

std::string no_cover_note(const std::filesystem::path& source_path, const CoreError& error) {
  return path_text(source_path) + ": imported without a cover (" + error.display() + ")";
}

// The declared cover of an archive written under a temporary name in the library's
// covers/, to be named `uuid` and its entry's extension; none when the package declares
// none.
struct StagedCover {
  StagedFile file;
  std::filesystem::path path;  // the name it takes once placed
};
CoreResult<std::optional<StagedCover>> stage_cover(const std::filesystem::path& library_folder, const OpenedEpub& epub,
                                                   std::string_view uuid) {
  std::optional<CoverEntry> cover = TRY(declared_cover(epub));
  if (!cover) return std::optional<StagedCover>();
  // A drawing is drawn by its extension: one whose text cannot be read as a drawing is
  // not kept (other kinds are kept as the book has them).
  if (image_kind_of_extension(short_extension(cover->name)) == ImageKind::svg)
    TRY(check_cover_image(cover->bytes, "svg"));
  std::filesystem::path folder = library_folder / "covers";
  TRY(make_inner_folder(library_folder, "covers"));
  std::filesystem::path destination = folder / (std::string(uuid) + "." + short_extension(cover->name));
  StagedFile file = TRY(StagedFile::create(destination));
  TRY(file.write_all(cover->bytes));
  return std::optional<StagedCover>(StagedCover{std::move(file), std::move(destination)});
}

// Writes the cover of an archive; the note on failure names the source file.
std::optional<std::filesystem::path> store_cover_of(Library& library, const CoreResult<OpenedEpub>& opened,
                                                    const std::filesystem::path& source_path, std::string_view uuid,
                                                    std::vector<std::string>& notes) {
  if (!library.folder) return std::nullopt;
  auto written = [&]() -> CoreResult<std::optional<std::filesystem::path>> {
    if (!opened.ok()) return fail(opened.error());
    std::optional<StagedCover> cover = TRY(stage_cover(*library.folder, *opened, uuid));
    if (!cover) return std::optional<std::filesystem::path>();
    // The cover's bytes reach the disk before the row that names it commits (its name as
    // a new book's cover's, in add_source_file).
    TRY(cover->file.place(cover->path, Placement::Replace));
    return std::optional<std::filesystem::path>(std::move(cover->path));
  }();
  if (written.ok()) return *written;
  notes.push_back(no_cover_note(source_path, written.error()));
  return std::nullopt;
}

// Writes the cover of a new book's archive under a temporary name in covers/ and starts
// it on its way to the disk; placed (flushed, then named) only when the book is
// recorded. The note on failure names the source file.
void stage_cover_of(const OptionalFolder& folder, const OpenedEpub& epub, const std::filesystem::path& source_path,
                    PreparedBook& book) {
  if (!folder) return;
  CoreResult<std::optional<StagedCover>> staged = stage_cover(*folder, epub, book.uuid);
  if (!staged.ok()) {
    book.notes.push_back(no_cover_note(source_path, staged.error()));
    return;
  }
  if (!*staged) return;
  StagedFile* written[] = {&(*staged)->file};
  StagedFile::start_flushing(written);
  book.cover.emplace(std::move((*staged)->file));
  book.cover_path = std::move((*staged)->path);
}

std::optional<std::string> stored_form(Library& library, const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return relative_stored_path(library.folder, *path);
}

}  // namespace

CoreResult<SourceFile> read_source_file(const Library& library, const std::filesystem::path& path) {
  return read_source_file(library.folder, path);
}

CoreResult<SourceFile> read_source_file(const OptionalFolder& folder, const std::filesystem::path& path) {
  SourceFile source;
  source.path = path;
  RegularFile file = TRY(open_regular_file(path));
  // The library's disk could not take the copy: the file waits, open, for
  // identify_uncopied_source to tell whether the library holds its content already.
  const auto uncopied = [&](CoreError why) -> CoreResult<SourceFile> {
    source.staged.reset();
    source.size = file.size;
    source.uncopied = std::move(why);
    source.unread = std::move(file);
    return std::move(source);
  };
  if (folder) {
    // The copy starts under a temporary name in books/ itself: the content address is
    // known only at the end, and a rename within one folder tree stays on one file system.
    std::filesystem::path books = *folder / "books";
    TRY(make_inner_folder(*folder, "books"));
    // A file the disk cannot hold is not copied, rather than written until the disk is full.
    struct statvfs space {};
    if (::statvfs(books.c_str(), &space) == 0 &&
        file.size > static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize))
      return uncopied(io_error_from_errno(ENOSPC));
    source.staged = TRY(StagedFile::create(books / "import"));
  }
  Sha256 digest;
  std::optional<CoreError> copy_failed;
  // Read only up to the size measured at the open: a file that grows as it is read
  // (another program still writing it) is refused, not copied until the disk is full.
  auto streamed = stream_file(file, [&](std::string_view chunk) -> CoreResult<void> {
    digest.update(chunk);
    source.size += chunk.size();
    if (!source.staged) return {};
    CoreResult<void> written = source.staged->write_streamed(chunk, file.fd.get());
    if (!written.ok()) copy_failed = written.error();
    return written;
  });
  if (!streamed.ok()) {
    if (copy_failed) return uncopied(std::move(*copy_failed));
    return fail(streamed.error());
  }
  source.sha256 = digest.finish_hex();

  FileDescriptor bytes;
  if (source.staged) {
    bytes = FileDescriptor(::open(source.staged->path().c_str(), O_RDONLY | O_CLOEXEC));
    if (bytes.get() < 0) return fail(io_error_from_errno(errno));
  } else {
    bytes = std::move(file.fd);
  }
  source.detected = TRY(detect_open_format(bytes.get(), path));
  source.bytes = TRY(zip::adopt_file_source(bytes.release()));
  return source;
}

CoreResult<void> identify_uncopied_source(Library& library, SourceFile& source) {
  if (!source.uncopied) return {};
  // Only content of a size the library holds can be content it holds; anything else is
  // answered at once, without reading what could not be copied.
  if (TRY(library.conn.query_value<std::int64_t>("SELECT EXISTS (SELECT 1 FROM files WHERE size = ?1)",
                                                 static_cast<std::int64_t>(source.size)))
          .value_or(0) == 0)
    return fail(*source.uncopied);
  RegularFile& file = source.unread;
  if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return fail(io_error_from_errno(errno));
  file.offset = 0;
  Sha256 digest;
  std::uint64_t size = 0;
  TRY(stream_file(file, [&](std::string_view chunk) -> CoreResult<void> {
    digest.update(chunk);
    size += chunk.size();
    return {};
  }));
  std::string sha256 = digest.finish_hex();
  if (!TRY(book_id_by_sha256(library, sha256))) return fail(*source.uncopied);
  // What the library holds already needs no copy: the source itself gives what the
  // refresh of its book reads, as in a library without a folder.
  source.sha256 = std::move(sha256);
  source.size = size;
  source.detected = TRY(detect_open_format(file.fd.get(), source.path));
  source.bytes = TRY(zip::adopt_file_source(file.fd.release()));
  source.uncopied.reset();
  return {};
}

CoreResult<std::optional<std::int64_t>> book_id_by_sha256(Library& library, std::string_view sha256) {
  db::Statement query = TRY(library.conn.prepare_cached("SELECT book_id FROM files WHERE sha256 = ?1"));
  TRY(query.bind_all(sha256));
  if (!TRY(query.step())) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(query.get<std::int64_t>(0)));
}

Metadata metadata_from_file_name(const std::filesystem::path& path) {
  Metadata metadata;
  std::string name = path.filename().string();
  std::string_view stem = file_stem(name);
  metadata.title = name.empty() || !is_valid_utf8(stem) ? "Untitled" : std::string(stem);
  return metadata;
}

CoreResult<Metadata> read_epub_metadata(const std::filesystem::path& path) {
  OpenedEpub epub = TRY(open_epub(path));
  return package_metadata(epub);
}

std::optional<std::filesystem::path> store_epub_cover(Library& library, const SourceFile& source, std::string_view uuid,
                                                      std::vector<std::string>& notes) {
  if (!library.folder) return std::nullopt;
  return store_cover_of(library, open_epub(source), source.path, uuid, notes);
}

CoreResult<StoredBookFile> store_book_file(Library& library, SourceFile& source) {
  if (!library.folder) return StoredBookFile{source.path, false};
  std::string name = source.path.filename().string();
  std::optional<std::string_view> found = file_extension(name);
  std::string extension = found && is_valid_utf8(*found) ? ascii_lower(*found) : "bin";

  const std::filesystem::path below = std::filesystem::path("books") / source.sha256.substr(0, 2);
  std::filesystem::path folder = *library.folder / below;
  const bool folder_made = TRY(make_inner_folder(*library.folder, below));
  std::filesystem::path path = folder / (source.sha256 + "." + extension);
  // Later imports trust whatever stands under a content address, so it must never be a
  // partial file: the bytes go through a temporary file and a rename, and reach the disk
  // before the database row that names them is committed. Only a regular file of the
  // content's size counts as the content: one of another size was damaged from outside
  // and is written again, and anything else there (a folder, a link, a pipe) is no book
  // file and is replaced by one; a folder cannot be, which fails the import.
  struct stat info {};
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  const bool regular = exists && S_ISREG(info.st_mode);
  if (regular && static_cast<std::uint64_t>(info.st_size) == source.size) {
    source.staged.reset();
    return StoredBookFile{path, false};
  }
  if (source.uncopied) return fail(*source.uncopied);
  if (!source.staged) return fail(CoreError::io("the copy of " + path_text(source.path) + " is gone"));
  TRY(source.staged->place(path, Placement::Replace));
  source.staged.reset();
  // The file's name, as its bytes, is on the disk before the row that names it commits.
  if (auto flushed = flush_new_name(folder, folder_made); !flushed.ok()) {
    if (!regular) remove_quietly(path);
    return fail(flushed.error());
  }
  return StoredBookFile{path, !regular};
}

CoreResult<void> insert_file_row(db::Connection& conn, std::int64_t book_id, const SourceFile& source,
                                 std::string_view stored_path) {
  TRY(conn.execute_cached(
      "INSERT INTO files (book_id, format, protection, path, size, sha256)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      book_id, to_text(source.detected.format), to_text(source.detected.protection), stored_path, source.size,
      source.sha256));
  return {};
}

CoreResult<void> refresh_existing_book(Library& library, std::int64_t book_id, const SourceFile& source,
                                       std::vector<std::string>& notes) {
  if (!source.plain_epub()) return {};
  std::optional<BookRecord> book = TRY(book_by_id(library, book_id));
  if (!book) return fail(book_not_found(book_id));
  // A cover another device gave the book may still be on its way from the account: its
  // path stays, and the cover step of the next sync brings the file.
  std::optional<std::string> awaited_cover;
  if (!names_regular_file(book->cover_path)) {
    std::optional<std::string> stored = TRY(library.conn.query_value<std::string>(
        "SELECT cover_path FROM books WHERE id = ?1 AND cover_path IS NOT NULL", book_id));
    if (stored && TRY(sync::cover_download_pending(library, book->uuid, *stored))) awaited_cover = stored;
  }
  const bool cover_kept = awaited_cover || names_regular_file(book->cover_path);
  const bool unprotect =
      TRY(library.conn.query_value<std::int64_t>(
              "SELECT EXISTS (SELECT 1 FROM files WHERE sha256 = ?1 AND protection <> 'none')", source.sha256))
          .value_or(0) != 0;
  // A book with nothing to gain is not written at all: the same file imported again
  // must be answered on a disk too full for any write.
  if (!book->metadata.authors.empty() && cover_kept && !unprotect) return {};
  // The package is read only when it has something to give.
  CoreResult<OpenedEpub> epub = fail(CoreError::unsupported("not read"));
  if (book->metadata.authors.empty() || !cover_kept) epub = open_epub(source);
  if (book->metadata.authors.empty()) {
    if (!epub.ok()) return fail(epub.error());
    Metadata found = TRY(package_metadata(*epub));
    keep_within_limits(found, source.path, notes);
    book->metadata.authors = std::move(found.authors);
  }
  std::optional<std::string> cover_stored = awaited_cover;
  if (!awaited_cover) {
    std::optional<std::filesystem::path> cover;
    if (cover_kept) {
      cover = std::filesystem::path(*book->cover_path);
    } else {
      // The book is not this import's: a cover its file cannot give is no news of this
      // import (it was told when the book came in), so its note is not repeated.
      std::vector<std::string> unannounced;
      cover = store_cover_of(library, epub, source.path, book->uuid, unannounced);
    }
    cover_stored = stored_form(library, cover);
  }

  std::string metadata = TRY(metadata_json(book->metadata));
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    TRY(library.conn.execute("UPDATE books SET metadata = ?1, cover_path = ?2 WHERE id = ?3", metadata, cover_stored,
                             book_id));
    TRY(library.conn.execute("UPDATE files SET protection = 'none' WHERE sha256 = ?1", source.sha256));
    return {};
  });
}

CoreResult<ImportOutcome> add_book_file(Library& library, const std::filesystem::path& path) {
  return add_source_file(library, TRY(read_source_file(library, path)), std::nullopt);
}

PreparedBook prepare_book(const OptionalFolder& folder, SourceFile& source) {
  const std::filesystem::path& path = source.path;
  PreparedBook book;
  book.uuid = new_uuid_v4();
  // The copy goes on its way to the disk now, while its package and cover are read and
  // the cover written, so that the flush before its row commits has little left to wait for.
  if (source.staged) {
    StagedFile* copy[] = {&*source.staged};
    StagedFile::start_flushing(copy);
  }
  Metadata metadata;
  CoreResult<OpenedEpub> epub = fail(CoreError::unsupported("not an EPUB"));
  if (source.plain_epub()) {
    epub = open_epub(source);
    if (!epub.ok()) {
      book.metadata = fail(epub.error());
      return book;
    }
    CoreResult<Metadata> read = package_metadata(*epub);
    if (!read.ok()) {
      book.metadata = std::move(read);
      return book;
    }
    metadata = std::move(read).value();
  } else {
    metadata = metadata_from_file_name(path);
  }
  keep_within_limits(metadata, path, book.notes);
  // A title that was only characters the library does not keep is no title either.
  if (trim(metadata.title).empty()) metadata.title = cut_text(metadata_from_file_name(path).title, kMaxNameBytes);
  if (trim(metadata.title).empty()) metadata.title = "Untitled";
  book.metadata = std::move(metadata);
  if (source.plain_epub()) stage_cover_of(folder, *epub, path, book);
  return book;
}

CoreResult<ImportOutcome> add_source_file(Library& library, SourceFile source, std::optional<PreparedBook> prepared) {
  const std::filesystem::path path = source.path;
  ImportOutcome outcome;
  TRY(identify_uncopied_source(library, source));
  if (std::optional<std::int64_t> existing = TRY(book_id_by_sha256(library, source.sha256))) {
    TRY(refresh_existing_book(library, *existing, source, outcome.notes));
    std::optional<BookRecord> book = TRY(book_by_id(library, *existing));
    if (!book) return fail(book_not_found(*existing));
    outcome.book = std::move(*book);
    return outcome;
  }

  PreparedBook ready = prepared ? std::move(*prepared) : prepare_book(library.folder, source);
  if (!ready.metadata.ok()) return fail(std::move(ready.metadata).error());
  const Metadata& metadata = ready.metadata.value();
  const std::string& uuid = ready.uuid;
  outcome.notes = std::move(ready.notes);

  // The book file and cover take their names before the rows that name them commit: a
  // run killed in between leaves the mark, and the next opening removes them.
  UnrecordedFilesMark mark = TRY(UnrecordedFilesMark::take(library.folder));
  // The cover's bytes reach the disk before the row that names it commits. Its name is
  // not flushed apart, unlike a cover set by hand: one the system lost with a power
  // failure is taken again from the book when its file is imported again
  // (refresh_existing_book), and each import stays one flush lighter.
  std::optional<std::filesystem::path> cover;
  if (ready.cover) {
    if (auto placed = ready.cover->place(ready.cover_path, Placement::Replace); placed.ok())
      cover = ready.cover_path;
    else
      outcome.notes.push_back(no_cover_note(path, placed.error()));
  }
  CoreResult<StoredBookFile> placed = store_book_file(library, source);
  if (!placed.ok()) {
    if (cover) remove_quietly(*cover);
    mark.give_back(library.conn);
    return fail(placed.error());
  }
  StoredBookFile stored = std::move(placed).value();
  std::optional<std::string> cover_stored = stored_form(library, cover);
  std::string file_stored = relative_stored_path(library.folder, stored.path);

  auto recorded = [&]() -> CoreResult<std::int64_t> {
    db::Transaction transaction = TRY(db::Transaction::begin(library.conn));
    std::string metadata_text = TRY(metadata_json(metadata));
    TRY(library.conn.execute_cached("INSERT INTO books (uuid, metadata, cover_path) VALUES (?1, ?2, ?3)", uuid,
                                    metadata_text, cover_stored));
    std::int64_t book_id = library.conn.last_insert_rowid();
    TRY(insert_file_row(library.conn, book_id, source, file_stored));
    TRY(transaction.commit());
    return book_id;
  }();
  if (!recorded.ok()) {
    // Nothing of this import may stay behind without its rows; a book file that was
    // there before it belongs to others and stays.
    if (stored.created) remove_quietly(stored.path);
    if (cover) remove_quietly(*cover);
    mark.give_back(library.conn);
    return fail(recorded.error());
  }
  mark.give_back(library.conn);

  std::optional<BookRecord> book = TRY(book_by_id(library, *recorded));
  if (!book) return fail(book_not_found(*recorded));
  outcome.book = std::move(*book);
  outcome.added = true;
  if (stored.created) outcome.written.push_back(stored.path);
  if (cover) outcome.written.push_back(*cover);
  return outcome;
}

}  // namespace kesta
