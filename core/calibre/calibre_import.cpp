#include "core/calibre/calibre_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/calibre/attach_book_file.h"
#include "core/calibre/book_folder.h"
#include "core/calibre/calibre_reader.h"
#include "core/db/transaction.h"
#include "core/files/file_kind.h"
#include "core/files/place_errors.h"
#include "core/files/regular_file.h"
#include "core/store/books_reader.h"
#include "core/store/import_file.h"
#include "core/store/metadata_limits.h"
#include "core/store/unfinished_restore.h"
#include "core/text/ascii.h"

namespace kesta::calibre {
namespace fs = std::filesystem;

namespace {

// Patch, rating and cover, inside the book's transaction. The first failing step ends
// the chain and the steps before it stay.
CoreResult<void> finishing_steps(Library& library, const fs::path& folder, const CalibreBook& calibre,
                                 std::int64_t book_id, bool created) {
  std::optional<BookRecord> book = TRY(book_by_id(library, book_id));
  if (!book) return fail(book_not_found(book_id));

  const MetadataPatch patch = calibre_metadata_patch(calibre, book->metadata, created);
  if (patch_sets_anything(patch)) TRY(apply_metadata_patch(library, book_id, patch));

  if (!book->rating) {
    if (auto stars = calibre_stars(calibre.rating)) TRY(update_rating(library, book_id, *stars));
  }

  if (!names_regular_file(book->cover_path)) {
    if (auto cover = calibre_cover_file(folder)) {
      std::optional<BookRecord> again = TRY(book_by_id(library, book_id));
      if (!again) return fail(book_not_found(book_id));
      if (!names_regular_file(again->cover_path)) TRY(store_cover_from_file(library, book_id, *cover));
    }
  }
  return {};
}

// calibre's texts within the library's limits, as a package's are on import; answers
// whether anything was cut.
bool cut_to_limits(CalibreBook& book) {
  Metadata texts{.title = std::move(book.title),
                 .authors = std::move(book.authors),
                 .publisher = std::move(book.publisher),
                 .description = std::move(book.comments),
                 .identifiers = std::move(book.identifiers),
                 .series = std::move(book.series),
                 .tags = std::move(book.tags),
                 .published = std::move(book.pubdate)};
  bool cut = cut_metadata_to_limits(texts);
  book.title = std::move(texts.title);
  book.authors = std::move(texts.authors);
  book.publisher = std::move(texts.publisher);
  book.comments = std::move(texts.description);
  book.identifiers = std::move(texts.identifiers);
  book.series = std::move(texts.series);
  book.tags = std::move(texts.tags);
  book.pubdate = std::move(texts.published);
  if (book.languages.size() > kMaxListEntries) {
    book.languages.resize(kMaxListEntries);
    cut = true;
  }
  for (std::string& language : book.languages) {
    std::string kept = cut_text(language, kMaxNameBytes);
    cut |= kept.size() < language.size();
    language = std::move(kept);
  }
  return cut;
}

}  // namespace

std::optional<std::uint8_t> calibre_stars(std::optional<std::int64_t> rating) {
  if (!rating || *rating < 1) return std::nullopt;
  // Clamped first: a damaged database may hold any integer, and (rating + 1) must not
  // overflow.
  const std::int64_t doubled = std::min<std::int64_t>(*rating, 10);
  return static_cast<std::uint8_t>((doubled + 1) / 2);
}

MetadataPatch calibre_metadata_patch(const CalibreBook& calibre, const Metadata& book, bool created) {
  MetadataPatch patch;
  if (created) patch.title = calibre.title;
  if (!calibre.authors.empty() && (created || book.authors.empty())) patch.authors = calibre.authors;
  if (!calibre.tags.empty() && (created || book.tags.empty())) patch.tags = calibre.tags;
  if (!calibre.languages.empty() && (created || !book.language)) patch.language = calibre.languages.front();
  if (calibre.publisher && (created || !book.publisher)) patch.publisher = calibre.publisher;
  if (calibre.comments && (created || !book.description)) patch.description = calibre.comments;
  if (calibre.pubdate && (created || !book.published)) patch.published = calibre.pubdate;
  if (calibre.series && (created || !book.series)) {
    patch.series = calibre.series;
    if (calibre.series_index) patch.series_index = calibre.series_index;
  }

  std::vector<std::string> identifiers = book.identifiers;
  bool appended = false;
  for (const std::string& identifier : calibre.identifiers) {
    if (identifiers.size() >= kMaxListEntries) break;
    const bool present = std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& known) {
      return equal_ignoring_ascii_case(known, identifier);
    });
    if (!present) {
      identifiers.push_back(identifier);
      appended = true;
    }
  }
  if (appended) patch.identifiers = std::move(identifiers);
  return patch;
}

bool patch_sets_anything(const MetadataPatch& patch) {
  return patch.title || patch.authors || patch.language || patch.publisher || patch.description || patch.identifiers ||
         patch.series || patch.series_index || patch.tags || patch.published || !patch.add_tags.empty();
}

void import_calibre_book(Library& library, const fs::path& library_folder, const CalibreBook& calibre_book,
                         CalibreImportReport& report) {
  CalibreBook calibre = calibre_book;
  const bool cut = cut_to_limits(calibre);
  const auto report_book_error = [&](const CoreError& error) {
    report.errors.push_back(fmt::format("{}: {}", calibre.title, error.display()));
  };

  auto folder = calibre_book_folder(library_folder, calibre.path);
  if (!folder.ok()) return report_book_error(folder.error());
  auto files = list_book_files(*folder);
  if (!files.ok()) return report_book_error(files.error());
  if (files->empty()) {
    ++report.skipped_missing;
    return;
  }

  // The whole calibre book is one transaction: its files' rows and calibre's metadata,
  // rating and cover commit together, so a run that is killed leaves the book wholly
  // imported or not at all (and the next run imports it whole). Each file's import is
  // a savepoint inside it, so a file that fails takes back only its own rows.
  // Its files take their names before that commit: a run killed in between leaves the
  // mark, and the next opening removes what no row names.
  auto marked = UnrecordedFilesMark::take(library.folder);
  if (!marked.ok()) return report_book_error(marked.error());
  UnrecordedFilesMark mark = std::move(marked).value();
  auto began = db::Transaction::begin(library.conn);
  if (!began.ok()) {
    mark.give_back(library.conn);
    return report_book_error(began.error());
  }
  db::Transaction transaction = std::move(began).value();

  std::optional<std::int64_t> receiving;
  bool created = false;
  std::uint64_t files_imported = 0;
  std::vector<std::string> warnings;
  std::vector<fs::path> written;
  for (const fs::path& file : *files) {
    auto outcome = !stays_inside(*folder, file) ? CoreResult<ImportOutcome>(fail(outside_book_folder(file)))
                   : !receiving                 ? add_book_file(library, file)
                                                : attach_book_file(library, *receiving, file);
    if (!outcome.ok()) {
      // A full disk is told as the library's place, with its own text on standard error.
      CoreError error =
          library.folder ? told_for_library(outcome.error(), *library.folder, "calibre import") : outcome.error();
      report.errors.push_back(fmt::format("{}: {}: {}", calibre.title, file.string(), error.display()));
      continue;
    }
    ++files_imported;
    for (std::string& note : outcome->notes) warnings.push_back(std::move(note));
    written.insert(written.end(), outcome->written.begin(), outcome->written.end());
    if (!receiving) {
      receiving = outcome->book.id;
      created = outcome->added;
    }
  }
  if (!receiving) {
    // Each failed import took back what it wrote.
    (void)transaction.rollback();
    mark.give_back(library.conn);
    return;
  }

  // A failing step ends the chain; the steps before it are committed with the files.
  auto finished = finishing_steps(library, *folder, calibre, *receiving, created);
  auto committed = transaction.commit();
  if (!committed.ok()) {
    // Nothing of the book was recorded: the files its imports wrote go too.
    for (const fs::path& path : written) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    mark.give_back(library.conn);
    return report_book_error(committed.error());
  }
  mark.give_back(library.conn);
  report.files_imported += files_imported;
  if (created) ++report.books_created;
  for (std::string& warning : warnings) report.warnings.push_back(std::move(warning));
  if (cut) report.warnings.push_back(metadata_cut_note(folder->string()));
  if (!finished.ok()) report_book_error(finished.error());
}

std::string calibre_too_much_sentence(std::string_view folder) {
  return fmt::format(
      "The calibre library in {} could not be read: reading its metadata.db took too long or needed too much space",
      folder);
}

CoreResult<std::vector<CalibreBook>> read_calibre_library(std::string_view folder, db::QueryBounds bounds) {
  const fs::path library_folder(folder);
  const fs::path metadata_db = library_folder / "metadata.db";
  // SQLite opens the database and, when they are there, its journal, log and index
  // files, and an open of a FIFO waits for a writer forever: each is judged first, and
  // the database stays open (and so judged) while SQLite opens it again.
  CoreResult<RegularFile> database = open_regular_file(metadata_db);
  if (!database.ok()) {
    if (database.error() == io_error_from_errno(ENOENT))
      return fail(CoreError::not_found(fmt::format("no metadata.db in {}", folder)));
    return fail(database.error());
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path beside = metadata_db;
    beside += suffix;
    CoreResult<RegularFile> judged = open_regular_file(beside);
    if (!judged.ok() && judged.error() != io_error_from_errno(ENOENT)) return fail(judged.error());
  }
  std::unique_ptr<db::BoundedConnection> calibre_db = TRY(open_calibre_db(metadata_db, bounds));
  CoreResult<std::vector<CalibreBook>> books = read_calibre_db(calibre_db->connection());
  // Past a bound, whatever the reading answered (a language read that failed leaves only
  // that book's languages out) is not the library's whole.
  if (calibre_db->went_past_time() || calibre_db->went_past_room())
    return fail(CoreError::invalid(calibre_too_much_sentence(folder)));
  return books;
}

CoreResult<CalibreImportReport> import_calibre_library(Library& library, std::string_view folder,
                                                       const CalibreProgress& progress, db::QueryBounds bounds) {
  // calibre's database is closed before the first book is imported.
  std::vector<CalibreBook> books = TRY(read_calibre_library(folder, bounds));
  return import_calibre_books(library, folder, books, progress);
}

CalibreImportReport import_calibre_books(Library& library, std::string_view folder,
                                         const std::vector<CalibreBook>& books, const CalibreProgress& progress) {
  const fs::path library_folder(folder);
  CalibreImportReport report;
  report.books_seen = books.size();
  std::uint64_t done = 0;
  for (const CalibreBook& book : books) {
    import_calibre_book(library, library_folder, book, report);
    ++done;
    if (progress) progress(done, report.books_seen);
  }
  return report;
}

}  // namespace kesta::calibre
