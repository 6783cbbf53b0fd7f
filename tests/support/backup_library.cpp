/*
 * Builds libraries with known contents, backs them up and restores them, and renders a library as
 * text so that two can be compared. The usual path is fill_library, then mark_library with the ids
 * it returned, then back_up and restore, with library_view taken on either side. Set-up failures
 * are thrown by checked, whereas back_up and restore return their result so that a test can
 * examine an error. Finished archives can also be put before unzip and Python's zipfile by
 * foreign_tools_check.
 */
#include "tests/support/backup_library.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "core/ereader/kindle_settings.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/collection_records.h"
#include "core/store/filter.h"
#include "core/store/import_file.h"
#include "core/store/series_mark_records.h"
#include "tests/support/small_epub.h"

namespace kesta::test {

namespace {

// Turns an error into an exception, so a set-up step that fails ends the test with its message
// instead of leaving a half-filled library.
template <class T>
T checked(CoreResult<T> result) {
  if (!result.ok()) throw std::runtime_error(result.error().display());
  // A result without a value has nothing to move out, so that branch must be dropped at compile
  // time.
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// JPEG start and end markers around the seed repeated 64 times; there is no picture inside to
// decode. Different seeds give different bytes, so covers can be told apart by their hash.
std::string jpeg_like(const std::string& seed) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  for (int i = 0; i < 64; ++i) bytes += seed;
  return bytes + "\xFF\xD9";
}

}  // namespace

// Returns the ids in the order of books, which mark_library relies on when it picks books by
// index.
std::vector<std::int64_t> fill_library(TempLibrary& library, const std::vector<LibraryBook>& books) {
  TempFolder sources;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < books.size(); ++i) {
    SmallEpub epub;
    epub.title = books[i].title;
    epub.authors = books[i].authors;
    // The index makes each body differ, even for books with the same title, and the padding lets a
    // caller choose how large the text is.
    epub.body = "Book " + std::to_string(i) + ": " + std::string(books[i].padding, 'x');
    if (books[i].cover) epub.cover_jpeg = jpeg_like(books[i].title);
    std::filesystem::path path = sources / ("book" + std::to_string(i) + ".epub");
    write_small_epub(path, epub);
    ImportOutcome outcome = checked(add_book_file(library.library(), path));
    ids.push_back(outcome.book.id);
  }
  return ids;
}

// Needs at least three ids, as the indexes are not checked. The marks are spread so that no book
// has them all, which lets a comparison notice values that moved to another book.
void mark_library(TempLibrary& library, const std::vector<std::int64_t>& ids) {
  Library& lib = library.library();
  checked(update_rating(lib, ids[0], 4));
  checked(set_star_and_status(lib, ids[0], 1, std::string_view("reading")));
  checked(set_book_column(lib, ids[1], BookColumn::position, R"({"chapter":"ch1.xhtml","offset":12,"progress":0.25})"));
  checked(set_star_and_status(lib, ids[2], 0, std::string_view("finished")));
  // A fractional number, so that storing it as a whole one would show.
  checked(set_book_series(lib, ids[1], std::string("Cidades"), 1.5));
  checked(set_book_series(lib, ids[2], std::string("Cidades"), 2.0));
  std::int64_t favourites = insert_collection(lib, "Favourites");
  // Added out of id order; library_view sorts the members, so this order does not reach its text.
  add_to_collection(lib, favourites, ids[2]);
  add_to_collection(lib, favourites, ids[0]);
  // A collection without books must survive too, and it would be lost if collections were gathered
  // by way of their books.
  insert_collection(lib, "Empty shelf");
  checked(write_series_mark(lib, SeriesMark{"Cidades", true, ReadingStatus::reading}));
  // A mark for a series that no book is put into here, so it cannot be derived from the books.
  checked(write_series_mark(lib, SeriesMark{"Nowhere", false, ReadingStatus::want_to_read}));
}

CoreResult<BackupReport> back_up(Library& library, const std::filesystem::path& dest, std::vector<std::string>* events,
                                 const BackupWriteOptions& options) {
  // The Kindle settings as the backup command reads them.
  auto kindle = read_kindle_settings(*library.folder);
  Json settings = Json::object();
  // Settings that cannot be read do not stop the backup; the defaults are stored in their place.
  settings["kindle"] = kindle_settings_to_value(kindle.ok() ? *kindle : KindleSettings{});
  CollectedBackup collected = TRY(collect_backup(library, settings));
  return write_backup_archive(
      std::move(collected), dest,
      [events](std::uint64_t done, std::uint64_t total) {
        // Progress is kept as text such as "3/10", and a null events pointer means that it is
        // dropped.
        if (events) events->push_back(std::to_string(done) + "/" + std::to_string(total));
      },
      options);
}

CoreResult<RestoreReport> restore(Library& library, const std::filesystem::path& path, std::vector<std::string>* events,
                                  const RestoreOptions& options) {
  // The number is a constant, so repeated restores are given the same value.
  return restore_library(
      library, path, 1'700'000'000'000,
      [events](std::uint64_t done, std::uint64_t total) {
        if (events) events->push_back(std::to_string(done) + "/" + std::to_string(total));
      },
      options);
}

// Books are named by uuid and not by row id, so libraries that number their rows differently can
// still give the same text.
std::string library_view(Library& library) {
  Json view = Json::object();
  Json books = Json::array();
  for (const BookRecord& book : checked(select_books(library, Filter{}))) {
    Json entry = Json::object();
    entry["uuid"] = book.uuid;
    // Parsed back into JSON so that the metadata appears as nested fields, not as one escaped
    // string.
    entry["metadata"] = Json::parse(checked(metadata_json(book.metadata)));
    entry["added_at"] = book.added_at;
    entry["starred"] = book.starred;
    entry["status"] = std::string(to_text(book.status));
    entry["rating"] = book.rating ? Json(*book.rating) : Json(nullptr);
    entry["position"] = book.position ? Json::parse(position_json(*book.position)) : Json(nullptr);
    Json files = Json::array();
    for (const FileRecord& file : book.files) {
      // bytes_match hashes the file on disk again and compares it with the record; a file that
      // cannot be read counts as false.
      files.push_back({{"format", std::string(to_text(file.format))},
                       {"size", file.size},
                       {"sha256", file.sha256},
                       {"bytes_match", sha256_file_hex(file.path).ok() && *sha256_file_hex(file.path) == file.sha256}});
    }
    entry["files"] = std::move(files);
    // The cover is shown by its content, not its path. Null means that none is recorded,
    // "unreadable" that one is recorded but could not be hashed.
    entry["cover"] = book.cover_path ? Json(sha256_file_hex(*book.cover_path).ok() ? *sha256_file_hex(*book.cover_path)
                                                                                   : std::string("unreadable"))
                                     : Json(nullptr);
    books.push_back(std::move(entry));
  }
  // Sorted by uuid so that the order in which rows come back does not matter.
  std::sort(books.begin(), books.end(),
            [](const Json& a, const Json& b) { return a["uuid"].get<std::string>() < b["uuid"].get<std::string>(); });
  view["books"] = std::move(books);
  std::map<std::int64_t, std::string> uuids;
  for (const BookRecord& book : checked(select_books(library, Filter{}))) uuids[book.id] = book.uuid;
  Json collections = Json::array();
  for (const CollectionRecord& collection : checked(collections_with_books(library))) {
    std::vector<std::string> members;
    // Row ids are swapped for uuids. An id that matches no selected book shows up as an empty
    // string.
    for (std::int64_t id : collection.book_ids) members.push_back(uuids[id]);
    std::sort(members.begin(), members.end());
    collections.push_back({{"name", collection.name}, {"books", members}});
  }
  view["collections"] = std::move(collections);
  Json marks = Json::array();
  for (const SeriesMark& mark : checked(all_series_marks(library))) {
    marks.push_back({{"name", mark.name}, {"starred", mark.starred}, {"status", std::string(to_text(mark.status))}});
  }
  view["series"] = std::move(marks);
  return view.dump(2);
}

// Returns the exit code with all output discarded, or -1 when the command did not exit normally.
// The shell reports a program it cannot find as 127.
int run_command(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty result means that both tools accepted the archive. A tool that is not installed counts
// as a refusal, since its exit code is not 0 either.
std::string foreign_tools_check(const std::filesystem::path& archive) {
  std::string failures;
  if (run_command("unzip -tqq '" + archive.string() + "'") != 0) failures += "unzip -t refused it. ";
  // testzip() returns None when all members read back correctly and otherwise the name of the
  // first bad one. An archive that cannot even be opened raises an exception, which also ends
  // Python with a code other than 0.
  if (run_command("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                  "sys.exit(1 if z.testzip() is not None else 0)' '" +
                  archive.string() + "'") != 0) {
    failures += "zipfile.testzip() refused it.";
  }
  return failures;
}

}  // namespace kesta::test
