// Importing calibre libraries into a library: a real library made by calibre (every
// field, counts, progress, and a second run that only fills gaps), and hand-made ones
// for file order, failures, duplicates, links and hostile folder names.
#include "core/calibre/calibre_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <utility>

#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/import_file.h"
#include "tests/support/bounded_run.h"
#include "tests/support/calibre_library.h"
#include "tests/support/hand_made_calibre_db.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta::calibre {
namespace {
namespace fs = std::filesystem;
using test::add_calibre_book;
using test::create_calibre_db;
using test::HandMadeBook;
using test::read_file;
using test::SmallEpub;
using test::TempFolder;
using test::TempLibrary;
using test::write_file;
using test::write_small_epub;

using Events = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The report of one import with the progress calls it made, as pairs of books done and books in
// total.
struct ImportRun {
  CalibreImportReport report;
  Events events;
};

// Returns a value, so it can't use ASSERT: a failed import records a failure and leaves an empty
// report, and the caller's own checks then go on without touching a missing value.
ImportRun import_or_fail(Library& library, const fs::path& folder) {
  ImportRun run;
  auto report = import_calibre_library(
      library, folder.string(), [&](std::uint64_t done, std::uint64_t total) { run.events.emplace_back(done, total); });
  EXPECT_TRUE(report.ok()) << report.error().display();
  if (report.ok()) run.report = std::move(report).value();
  return run;
}

// An empty filter selects every book. The tests index into the result and rely on its order, in
// which a book created earlier stands before a later one.
std::vector<BookRecord> all_books(Library& library) {
  auto books = select_books(library, Filter{});
  EXPECT_TRUE(books.ok()) << books.error().display();
  return books.ok() ? std::move(books).value() : std::vector<BookRecord>{};
}

// Keeps the order of the book's files and repeats a format for each file that has it, so the tests
// can check both.
std::vector<std::string> formats_of(const BookRecord& book) {
  std::vector<std::string> formats;
  for (const FileRecord& file : book.files) formats.emplace_back(to_text(file.format));
  return formats;
}

bool ends_with(const std::vector<std::string>& list, const std::vector<std::string>& tail) {
  // The size check must come first: with a longer tail, list.end() - tail.size() would point
  // before the beginning.
  return list.size() >= tail.size() && std::equal(tail.begin(), tail.end(), list.end() - tail.size());
}

TEST(CalibreImport, ImportsEveryFieldOfARealCalibreLibraryAndASecondRunOnlyFillsGaps) {
  // Used as it lies; the tests that change files in it take a copy instead.
  const fs::path calibre = test::shared_calibre_library();
  TempLibrary kesta;

  ImportRun first = import_or_fail(kesta.library(), calibre);
  // Every book seen is accounted for: three created and one skipped make four.
  EXPECT_EQ(first.report.books_seen, 4u);
  EXPECT_EQ(first.report.books_created, 3u);
  EXPECT_EQ(first.report.files_imported, 4u);   // one EPUB, an EPUB and a PDF, one TXT
  EXPECT_EQ(first.report.skipped_missing, 1u);  // "Gone Book" has only cover.jpg left
  EXPECT_EQ(first.report.errors, std::vector<std::string>{});
  EXPECT_EQ(first.report.warnings, std::vector<std::string>{});
  // One call for each book, after which done has grown by one; the skipped book counts too, so the
  // progress still reaches its total.
  EXPECT_EQ(first.events, (Events{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 3u);

  const BookRecord& witcher = books[0];
  EXPECT_EQ(witcher.metadata.title, "Ostatnie życzenie");  // calibre's, not the EPUB's own title
  EXPECT_EQ(witcher.metadata.authors, (std::vector<std::string>{"Andrzej Sapkowski", "Jan Kowal"}));
  EXPECT_EQ(witcher.metadata.language, "pol");
  EXPECT_EQ(witcher.metadata.publisher, "superNOWA");
  EXPECT_EQ(witcher.metadata.description, "The first story.\n\nGeralt & Jaskier.");
  // Just the tail is compared, so identifiers from the EPUB itself may stand before calibre's.
  EXPECT_TRUE(ends_with(witcher.metadata.identifiers, {"amazon:B00KX4UPJQ", "isbn:9788375780635"}))
      << ::testing::PrintToString(witcher.metadata.identifiers);
  EXPECT_EQ(witcher.metadata.series, "Wiedźmin");
  EXPECT_EQ(witcher.metadata.series_index, 2.5);
  EXPECT_EQ(witcher.metadata.tags, (std::vector<std::string>{"adventure", "fantasy"}));
  EXPECT_EQ(witcher.metadata.published, "1993-05-01");
  EXPECT_EQ(witcher.rating, 4);     // calibre's 8
  ASSERT_TRUE(witcher.cover_path);  // the EPUB's own cover
  EXPECT_TRUE(fs::is_regular_file(*witcher.cover_path));
  EXPECT_EQ(formats_of(witcher), std::vector<std::string>{"epub"});

  const BookRecord& two = books[1];
  EXPECT_EQ(two.metadata.title, "Two Formats");
  EXPECT_EQ(two.metadata.authors, std::vector<std::string>{"Maria Nowak"});
  EXPECT_EQ(two.metadata.language, "eng");  // calibre's code replaces the EPUB's "en"
  EXPECT_EQ(two.metadata.publisher, "Znak");
  EXPECT_EQ(two.metadata.tags, std::vector<std::string>{"classic"});
  EXPECT_EQ(two.metadata.series, std::nullopt);
  EXPECT_EQ(two.metadata.series_index, std::nullopt);
  EXPECT_EQ(two.metadata.published, std::nullopt);
  EXPECT_EQ(two.rating, 5);  // calibre's 10
  EXPECT_EQ(formats_of(two), (std::vector<std::string>{"epub", "pdf"}));
  ASSERT_TRUE(two.cover_path);  // the EPUB has none: calibre's cover.jpg
  EXPECT_EQ(read_file(*two.cover_path), read_file(calibre / "Maria Nowak/Two Formats (2)/cover.jpg"));

  const BookRecord& plain = books[2];
  EXPECT_EQ(plain.metadata.title, "Plain Text");
  EXPECT_EQ(plain.metadata.authors, std::vector<std::string>{"Piotr Zieliński"});
  EXPECT_EQ(plain.rating, 2);  // calibre's 3
  EXPECT_EQ(plain.cover_path, std::nullopt);
  EXPECT_EQ(formats_of(plain), std::vector<std::string>{"txt"});

  // The user changes things between the runs.
  MetadataPatch edit;
  // Prepares what the second run must respect: a changed title, a publisher cleared into a gap,
  // and an identifier whose prefix is in capitals. The books list was read before these edits, so
  // two and plain still describe the state after the first run.
  edit.title = "My Own Title";
  edit.publisher = "";  // cleared
  edit.identifiers = std::vector<std::string>{"ISBN:9788375780635"};
  ASSERT_TRUE(apply_metadata_patch(kesta.library(), witcher.id, edit).ok());
  ASSERT_TRUE(update_rating(kesta.library(), two.id, 2).ok());
  // Just the file goes; the book's record still names it. The second run must notice that the file
  // is missing, not merely look for a recorded cover.
  fs::remove(*two.cover_path);  // its cover file has gone missing
  const std::string witcher_cover = *witcher.cover_path;

  ImportRun second = import_or_fail(kesta.library(), calibre);
  EXPECT_EQ(second.report.books_seen, 4u);
  EXPECT_EQ(second.report.books_created, 0u);
  // A file the library already holds counts as imported again when it is refreshed, so this is 4
  // although no book was created.
  EXPECT_EQ(second.report.files_imported, 4u);
  EXPECT_EQ(second.report.skipped_missing, 1u);
  EXPECT_EQ(second.report.errors, std::vector<std::string>{});
  EXPECT_EQ(second.events, first.events);

  auto again = all_books(kesta.library());
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].metadata.title, "My Own Title");   // kept
  EXPECT_EQ(again[0].metadata.publisher, "superNOWA");  // the gap is filled
  // "ISBN:" and "isbn:" count as the same prefix, so calibre's isbn entry is not added a second
  // time.
  EXPECT_EQ(again[0].metadata.identifiers,              // only the missing one is added
            (std::vector<std::string>{"ISBN:9788375780635", "amazon:B00KX4UPJQ"}));
  EXPECT_EQ(again[0].cover_path, witcher_cover);
  EXPECT_EQ(again[1].rating, 2);  // a book with a rating keeps it
  ASSERT_TRUE(again[1].cover_path);
  EXPECT_TRUE(fs::is_regular_file(*again[1].cover_path));  // cover.jpg taken again
  EXPECT_EQ(again[1].files, two.files);
  EXPECT_EQ(again[2], plain);
}

// The only file with this extension in the book folder whose name starts with `title`.
fs::path book_file_of(const fs::path& calibre, std::string_view title, std::string_view extension) {
  // The title is matched against the name of the folder the file lies in, not the file's own name;
  // the extension includes its dot. With no match the test is marked failed and an empty path
  // comes back.
  for (const auto& entry : fs::recursive_directory_iterator(calibre)) {
    const std::string folder = entry.path().parent_path().filename().string();
    if (folder.starts_with(title) && entry.path().extension() == extension) return entry.path();
  }
  ADD_FAILURE() << "no " << extension << " file of " << title;
  return {};
}

TEST(CalibreImport, ABookFileThatIsNoRegularFileGivesItsBooksProblemAndTheRestImports) {
  TempFolder root;
  const fs::path calibre = test::copy_calibre_library(root / "calibre");
  // The only file of one book becomes a FIFO, which nobody will ever write to; another
  // book gains a folder named like a book file beside its real files.
  const fs::path fifo = book_file_of(calibre, "Plain Text", ".txt");
  // The name has to be free first: mkfifo fails on an existing one.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = book_file_of(calibre, "Two Formats", ".pdf").parent_path() / "zz.epub";
  fs::create_directories(folder);
  TempLibrary kesta;

  ImportRun run;
  // Opening a FIFO for reading blocks until someone opens it for writing, so an import that did so
  // would hang; the bound turns that into a failure.
  test::run_bounded("importing a calibre library holding a FIFO",
                    [&] { run = import_or_fail(kesta.library(), calibre); });
  // The path stands twice because the report puts it before the file's own error, which names it
  // as well. The problems come in the order of the books.
  EXPECT_EQ(run.report.errors,
            (std::vector<std::string>{
                "Two Formats: " + folder.string() + ": " + folder.string() + " is not a regular file",
                "Plain Text: " + fifo.string() + ": " + fifo.string() + " is not a regular file",
            }));
  // Plain Text had no other file, so no book is made of it. Two Formats keeps both its real files,
  // which with the first book's EPUB makes three.
  EXPECT_EQ(run.report.books_created, 2u);
  EXPECT_EQ(run.report.files_imported, 3u);
  EXPECT_EQ(run.events, (Events{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].metadata.title, "Ostatnie życzenie");
  EXPECT_EQ(books[1].metadata.title, "Two Formats");
  EXPECT_EQ(formats_of(books[1]), (std::vector<std::string>{"epub", "pdf"}));
}

// A calibre library folder made by hand, with a metadata.db and book folders.
struct HandMadeLibrary {
  // The order of these members matters: folder and db are both initialised from root, and the
  // connection, destroyed first, is closed before root goes.
  TempFolder root;
  fs::path folder = root / "calibre";
  db::Connection db;

  explicit HandMadeLibrary(test::CalibreSchema schema = {})
      : db(create_calibre_db(root / "calibre/metadata.db", schema)) {}
  // Writes rows to metadata.db and nothing else. A test that wants the book's folder, files or
  // cover has to make them itself, and one that doesn't gets a book with a missing folder.
  void add(const HandMadeBook& book) { add_calibre_book(db, book); }
  fs::path book_folder(const HandMadeBook& book) const { return folder / book.path; }
};

TEST(CalibreImport, AnEmptyOrMissingLibrary) {
  TempLibrary kesta;
  HandMadeLibrary empty;
  ImportRun run = import_or_fail(kesta.library(), empty.folder);
  // No books is a success with nothing counted, and progress is never called, not even with a
  // total of 0.
  EXPECT_EQ(run.report, CalibreImportReport{});
  EXPECT_TRUE(run.events.empty());

  TempFolder nothing;
  const std::string folder = (nothing / "no calibre here").string();
  // An empty progress callback is allowed, so the import must not call it unchecked.
  auto missing = import_calibre_library(kesta.library(), folder, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "not found: no metadata.db in " + folder);

  write_file(nothing / "broken/metadata.db", "this is not a database, just some text of some length........");
  auto broken = import_calibre_library(kesta.library(), (nothing / "broken").string(), {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().display(), "database error: file is not a database");
  EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM books"), 0);
}

TEST(CalibreImport, ADatabaseOrJournalThatIsNoRegularFileIsRefusedAtOnce) {
  // SQLite would open either and wait for a FIFO's writer forever.
  TempLibrary kesta;
  // Both names matter, since SQLite looks for a journal beside a database it opens.
  const struct {
    const char* what;
    const char* fifo;  // made in place of this name in a calibre library with one book
  } cases[] = {
      {"metadata.db a FIFO", "metadata.db"},
      {"its journal a FIFO", "metadata.db-journal"},
  };
  for (const auto& row : cases) {
    HandMadeLibrary calibre;
    calibre.add({.id = 1, .title = "Kept Out", .path = "Author/Kept Out (1)"});
    write_small_epub(calibre.folder / "Author/Kept Out (1)/Kept Out.epub", {.title = "Kept Out"});
    const fs::path fifo = calibre.folder / row.fifo;
    // Removing a name that doesn't exist is no error, so the same step serves the database, which
    // is there, and a journal that may not be.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << row.what;
    test::run_bounded(row.what, [&] {
      // The refusal names the FIFO itself, so a bad journal is not blamed on metadata.db. The
      // ASSERT inside leaves just the lambda, not the whole test.
      auto imported = import_calibre_library(kesta.library(), calibre.folder.string(), {});
      ASSERT_FALSE(imported.ok()) << row.what;
      EXPECT_EQ(imported.error().display(), fifo.string() + " is not a regular file") << row.what;
    });
  }
  EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM books"), 0);
}

TEST(CalibreImport, RefusesBookFoldersOutsideTheCalibreLibrary) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  // A book file waits outside the calibre library, where the hostile paths lead.
  write_small_epub(calibre.root / "outside/secret.epub", {.title = "Secret", .authors = {"Someone"}});
  const std::string absolute = (calibre.root / "outside").string();
  calibre.add({.id = 1, .title = "Climber", .path = "../outside"});
  calibre.add({.id = 2, .title = "Absolute", .path = absolute});
  calibre.add({.id = 3, .title = "Fine", .path = "A/Fine (3)"});
  write_small_epub(calibre.folder / "A/Fine (3)/fine.epub", {.title = "Fine"});

  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  EXPECT_EQ(run.report.books_seen, 3u);
  EXPECT_EQ(run.report.books_created, 1u);
  EXPECT_EQ(run.report.files_imported, 1u);
  // A refused folder is a problem, not a missing book: it goes to the errors, and the next book is
  // still taken.
  EXPECT_EQ(run.report.skipped_missing, 0u);
  EXPECT_EQ(run.report.errors, (std::vector<std::string>{
                                   "Climber: the book folder \"../outside\" lies outside the calibre library",
                                   "Absolute: the book folder \"" + absolute + "\" lies outside the calibre library"}));
  EXPECT_EQ(run.events, (Events{{1, 3}, {2, 3}, {3, 3}}));
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].metadata.title, "Fine");
}

TEST(CalibreImport, LinksOutOfTheBookFolderAreNotFollowed) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1, .title = "Linked", .path = "A/Linked (1)", .rating = 8};
  write_small_epub(calibre.root / "private/diary.epub", {.title = "Diary"});
  write_file(calibre.root / "private/photo.jpg", "\xFF\xD8 private photo");
  write_file(calibre.book_folder(book) / "linked.txt", "A text book.");
  // Both links lead out of the folder but end differently. The linked book file becomes an error,
  // while the linked cover is passed over without a word. Although diary.epub sorts before
  // linked.txt, its failure doesn't keep the text file from creating the book.
  fs::create_symlink(calibre.root / "private/diary.epub", calibre.book_folder(book) / "diary.epub");
  fs::create_symlink(calibre.root / "private/photo.jpg", calibre.book_folder(book) / "cover.jpg");
  calibre.add(book);

  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  const fs::path link = calibre.book_folder(book) / "diary.epub";
  EXPECT_EQ(run.report.errors, std::vector<std::string>{"Linked: " + link.string() + ": " + link.string() +
                                                        " leads outside its book folder"});
  EXPECT_EQ(run.report.files_imported, 1u);
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(formats_of(books[0]), std::vector<std::string>{"txt"});
  EXPECT_EQ(books[0].cover_path, std::nullopt);  // the linked cover.jpg is not taken
  EXPECT_EQ(books[0].rating, 4);
}

TEST(CalibreImport, FilesAreTakenInByteOrderAndTheFirstSuccessReceivesTheRest) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1, .title = "Calibre Title", .path = "A/Order (1)", .authors = {"Calibre Author"}};
  const fs::path folder = calibre.book_folder(book);
  // In byte order digits come before capitals and capitals before small letters: 0.epub, 1.epub,
  // A.epub, a.epub, b.pdf. The two names after those are no book file names and are passed over
  // without an error.
  write_file(folder / "0.epub", "not an archive at all, though its name says EPUB");
  fs::create_directories(folder / "1.epub");  // a folder named like a book: fails
  write_small_epub(folder / "A.epub", {.title = "Upper", .authors = {"Epub Author"}, .body = "upper"});
  write_small_epub(folder / "a.epub", {.title = "Lower", .body = "lower"});
  write_file(folder / "b.pdf", "%PDF-1.4 tiny");
  write_file(folder / "notes.doc", "not a book file");
  write_file(folder / ".epub", "no extension");
  calibre.add(book);

  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  ASSERT_EQ(run.report.errors.size(), 1u) << ::testing::PrintToString(run.report.errors);
  EXPECT_TRUE(run.report.errors[0].starts_with("Calibre Title: " + (folder / "1.epub").string() + ": ") &&
              run.report.errors[0].ends_with(" is not a regular file"))
      << run.report.errors[0];
  // Five names qualify and the folder 1.epub fails, which leaves four.
  EXPECT_EQ(run.report.files_imported, 4u);
  EXPECT_EQ(run.report.books_created, 1u);
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  // 0.epub (not an archive: protection unknown, imported like a PDF) came first and
  // created the book; the others joined it in byte order.
  EXPECT_EQ(formats_of(books[0]), (std::vector<std::string>{"epub", "epub", "epub", "pdf"}));
  // The run created this book, so calibre's title and author win over those that A.epub brings.
  EXPECT_EQ(books[0].metadata.title, "Calibre Title");
  EXPECT_EQ(books[0].metadata.authors, std::vector<std::string>{"Calibre Author"});
}

TEST(CalibreImport, DuplicatesAcrossBooksAndWithinABook) {
  TempLibrary kesta;
  // Written twice from the same description, here and into the calibre folder, to give two files
  // with equal content.
  const SmallEpub shared{.title = "Shared", .authors = {"Someone"}, .body = "shared"};
  TempFolder elsewhere;
  write_small_epub(elsewhere / "shared.epub", shared);
  auto earlier = add_book_file(kesta.library(), elsewhere / "shared.epub");
  ASSERT_TRUE(earlier.ok()) << earlier.error().display();
  const std::int64_t other_id = earlier->book.id;

  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1, .title = "Mixed", .path = "A/Mixed (1)"};
  const fs::path folder = calibre.book_folder(book);
  write_small_epub(folder / "a.epub", {.title = "Mixed", .body = "own"});
  write_small_epub(folder / "b.epub", shared);                             // another book holds it
  write_small_epub(folder / "c.epub", {.title = "Mixed", .body = "own"});  // same content as a.epub
  calibre.add(book);

  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  const std::string b = (folder / "b.epub").string();
  EXPECT_EQ(run.report.errors,
            std::vector<std::string>{"Mixed: " + b + ": " + b + " is already in the library as book " +
                                     std::to_string(other_id)});
  // a.epub creates the book, and c.epub, equal to it, refreshes the same book and counts as well.
  // b.epub belongs to another book and is the one error, so its content is not moved or shared.
  EXPECT_EQ(run.report.files_imported, 2u);
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[1].files.size(), 1u);  // c.epub stored nothing new
}

// The first file decides which book receives the rest. Here it belongs to a book the run did not
// create, so calibre may fill its empty publisher and tags but must leave title, author and rating
// alone; the text file joins that same book.
TEST(CalibreImport, AFirstFileAlreadyInTheLibraryMergesIntoThatBook) {
  TempLibrary kesta;
  TempFolder elsewhere;
  write_small_epub(elsewhere / "known.epub", {.title = "Known Title", .authors = {"Known Author"}, .body = "known"});
  auto known = add_book_file(kesta.library(), elsewhere / "known.epub");
  ASSERT_TRUE(known.ok());
  ASSERT_TRUE(update_rating(kesta.library(), known->book.id, 3).ok());

  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1,
                          .title = "Calibre Title",
                          .path = "A/Known (1)",
                          .publisher = "Calibre House",
                          .authors = {"Calibre Author"},
                          .tags = {"t"},
                          .rating = 10};
  fs::create_directories(calibre.book_folder(book));
  fs::copy_file(elsewhere / "known.epub", calibre.book_folder(book) / "known.epub");
  write_file(calibre.book_folder(book) / "known.txt", "and a text version");
  calibre.add(book);

  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  EXPECT_EQ(run.report.books_created, 0u);
  EXPECT_EQ(run.report.files_imported, 2u);
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].metadata.title, "Known Title");
  EXPECT_EQ(books[0].metadata.authors, std::vector<std::string>{"Known Author"});
  EXPECT_EQ(books[0].metadata.publisher, "Calibre House");
  EXPECT_EQ(books[0].metadata.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(books[0].rating, 3);
  EXPECT_EQ(formats_of(books[0]), (std::vector<std::string>{"epub", "txt"}));
}

TEST(CalibreImport, OptionalTablesAndOddRatings) {
  TempLibrary kesta;
  // These tables are left out of metadata.db. Their absence must not fail the import: the comment
  // and the rating simply come out empty, though the book below is given both.
  HandMadeLibrary calibre({.comments = false, .ratings_link = false});
  calibre.add({.id = 1, .title = "No Extras", .path = "A/One (1)", .comments = "<p>lost</p>", .rating = 8});
  write_file(calibre.folder / "A/One (1)/one.txt", "one");
  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  EXPECT_EQ(run.report.books_created, 1u);
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].metadata.description, std::nullopt);
  EXPECT_EQ(books[0].rating, std::nullopt);

  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Stars are half of calibre's value, rounded up: 3 gives 2, 7 gives 4 and 9 gives 5. Values
  // below 1 give none and values above 10 stay at 5. The largest 64-bit value is there because
  // adding 1 before halving would overflow.
  const std::pair<std::optional<std::int64_t>, std::optional<std::uint8_t>> cases[] = {
      {std::nullopt, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {0, std::nullopt},
      {1, 1},
      {2, 1},
      {3, 2},
      {4, 2},
      {7, 4},
      {8, 4},
      {9, 5},
      {10, 5},
      {11, 5},
      {max, 5}};
  for (const auto& [rating, stars] : cases) EXPECT_EQ(calibre_stars(rating), stars) << rating.value_or(-999);

  // The same extreme rating once more, this time stored in a metadata.db and read back through a
  // whole import.
  TempLibrary other;
  HandMadeLibrary huge;
  huge.add({.id = 1, .title = "Huge", .path = "A/Huge (1)", .rating = max});
  write_file(huge.folder / "A/Huge (1)/huge.txt", "huge");
  import_or_fail(other.library(), huge.folder);
  EXPECT_EQ(all_books(other.library()).at(0).rating, 5);
}

TEST(CalibreImport, ABookWhoseFilesAllFailChangesNothing) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1, .title = "Broken", .path = "A/Broken (1)", .rating = 10};
  // Folders with book file names are listed but can't be read, so both files fail. With no file
  // taken there is no book, and cover and rating have nothing to go to.
  fs::create_directories(calibre.book_folder(book) / "x.epub");
  fs::create_directories(calibre.book_folder(book) / "y.pdf");
  write_file(calibre.book_folder(book) / "cover.jpg", "\xFF\xD8 cover");
  calibre.add(book);
  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  EXPECT_EQ(run.report.errors.size(), 2u);
  EXPECT_EQ(run.report.books_created, 0u);
  EXPECT_EQ(run.report.files_imported, 0u);
  // Skipped means that no book file was found; here two were found and failed.
  EXPECT_EQ(run.report.skipped_missing, 0u);
  EXPECT_EQ(run.report.warnings, std::vector<std::string>{});
  EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(run.events, (Events{{1, 1}}));
}

TEST(CalibreImport, StepsBeforeAFailingCoverStayAndMissingFoldersAreSkipped) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1, .title = "Empty Cover", .path = "A/Empty (1)", .publisher = "House", .rating = 6};
  write_file(calibre.book_folder(book) / "book.txt", "text");
  // The cover is taken after the file, the metadata and the rating, so its failure must leave
  // those in place: the book keeps its publisher, and a rating of 6 becomes 3 stars.
  write_file(calibre.book_folder(book) / "cover.jpg", "");  // a regular file, but empty
  calibre.add(book);
  calibre.add({.id = 2, .title = "No Folder", .path = "A/Nowhere (2)"});

  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  // A failing cover is reported under the book's title alone, with no path of a book file before
  // it.
  EXPECT_EQ(run.report.errors, std::vector<std::string>{"Empty Cover: Cover image is empty"});
  EXPECT_EQ(run.report.books_created, 1u);
  EXPECT_EQ(run.report.skipped_missing, 1u);
  EXPECT_EQ(run.events, (Events{{1, 2}, {2, 2}}));
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].metadata.title, "Empty Cover");
  EXPECT_EQ(books[0].metadata.publisher, "House");
  EXPECT_EQ(books[0].rating, 3);
  EXPECT_EQ(books[0].cover_path, std::nullopt);
}

TEST(CalibreImport, ARunKilledInsideABookLeavesNoneOfItAndTheNextRunImportsItWhole) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  const HandMadeBook book{.id = 1, .title = "Calibre Title", .path = "A/Book (1)", .publisher = "House", .rating = 8};
  write_small_epub(calibre.book_folder(book) / "a.epub", SmallEpub{.title = "Title In The File"});
  // The book's second file is larger than the run may write: its copy ends the run with
  // SIGXFSZ, with the first file stored and calibre's metadata not yet applied.
  const fs::path second = calibre.book_folder(book) / "b.txt";
  // 4 MiB against the 1 MiB limit set in the child, so the copy can't finish.
  write_file(second, std::string(4 << 20, 't'));
  calibre.add(book);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the library for itself, because an SQLite connection must not be carried
    // across a fork. The limit is set after that, and in the child alone, so the test's own
    // process can still write the large file in the second run.
    auto library = open_library(kesta.folder());
    const rlimit limit{1 << 20, 1 << 20};
    if (library.ok() && ::setrlimit(RLIMIT_FSIZE, &limit) == 0)
      (void)import_calibre_library(*library, calibre.folder.string(), {});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit would mean that the limit never struck, and the checks below would prove nothing
  // about an interrupted run.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // Opens the library anew, as the next start of the program would. The first file had already
  // been stored when the run died, so empty tables show that a book's rows are kept together or
  // not at all.
  kesta.reopen();
  EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM files"), 0);

  // Whatever the killed run left on the disk must not get in the way: the book is created as new,
  // with both files and calibre's metadata.
  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  EXPECT_EQ(run.report.books_created, 1u);
  EXPECT_EQ(run.report.files_imported, 2u);
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].metadata.title, "Calibre Title");
  EXPECT_EQ(books[0].metadata.publisher, "House");
  EXPECT_EQ(books[0].rating, 4);
  EXPECT_EQ(books[0].files.size(), 2u);
}

TEST(CalibreMetadataPatch, CreatedBooksTakeEverythingOthersOnlyFillGaps) {
  CalibreBook calibre;
  calibre.title = "Calibre";
  calibre.authors = {"C. Author"};
  calibre.tags = {"c-tag"};
  // A book has room for one language, so the first is taken: "pol".
  calibre.languages = {"pol", "eng"};
  calibre.publisher = "";  // present, though empty
  calibre.comments = "About.";
  calibre.pubdate = "2001";
  calibre.series = "Saga";
  calibre.series_index = 3;
  calibre.identifiers = {"isbn:1", "amazon:B"};

  Metadata full;
  full.title = "Own";
  full.authors = {"Own Author"};
  full.tags = {"own"};
  full.language = "en";
  full.publisher = "Own House";
  full.description = "Own text.";
  full.published = "1999";
  full.series = "Own Saga";
  full.series_index = 1;
  full.identifiers = {"ISBN:1"};

  // The last argument tells whether this import created the book. If so, calibre's values replace
  // those from the file, even the empty publisher. Identifiers are merged either way: "isbn:1" is
  // already there as "ISBN:1", so just "amazon:B" is added.
  const MetadataPatch created = calibre_metadata_patch(calibre, full, true);
  EXPECT_EQ(created.title, "Calibre");
  EXPECT_EQ(created.authors, calibre.authors);
  EXPECT_EQ(created.tags, calibre.tags);
  EXPECT_EQ(created.language, "pol");
  EXPECT_EQ(created.publisher, "");
  EXPECT_EQ(created.description, "About.");
  EXPECT_EQ(created.published, "2001");
  EXPECT_EQ(created.series, "Saga");
  EXPECT_EQ(created.series_index, 3.0);
  EXPECT_EQ(created.identifiers, (std::vector<std::string>{"ISBN:1", "amazon:B"}));

  // The book lacks nothing, so every field stays unset but the identifiers, where one is missing.
  const MetadataPatch kept = calibre_metadata_patch(calibre, full, false);
  EXPECT_FALSE(kept.title || kept.authors || kept.tags || kept.language || kept.publisher || kept.description ||
               kept.published || kept.series || kept.series_index);
  EXPECT_EQ(kept.identifiers, (std::vector<std::string>{"ISBN:1", "amazon:B"}));

  Metadata empty;
  empty.title = "Own";
  // Language and series index are gaps here and get filled. The title is not, since the book has
  // one.
  const MetadataPatch filled = calibre_metadata_patch(calibre, empty, false);
  EXPECT_EQ(filled.title, std::nullopt);
  EXPECT_EQ(filled.language, "pol");
  EXPECT_EQ(filled.series_index, 3.0);
  EXPECT_TRUE(patch_sets_anything(filled));

  CalibreBook bare;
  bare.title = "Bare";
  // Calibre has just a title to offer and the book has its own, so the patch must be recognisably
  // empty.
  EXPECT_FALSE(patch_sets_anything(calibre_metadata_patch(bare, full, false)));
  bare.series_index = 4;  // an index without a series is never taken
  EXPECT_EQ(calibre_metadata_patch(bare, empty, true).series_index, std::nullopt);
}

// A damaged or hostile metadata.db is outside input: its texts are cut as a package's
// are, with a warning, and the book comes in.
TEST(CalibreImport, CutsOverLongTextsOfACalibreBookWithAWarning) {
  TempLibrary kesta;
  HandMadeLibrary calibre;
  std::vector<std::string> names;
  // 1200 entries are more than the 1000 a list may keep; the 5000 characters below likewise exceed
  // the 4096 of a short text.
  for (int i = 0; i < 1200; ++i) names.push_back("n" + std::to_string(i));
  std::vector<std::pair<std::string, std::string>> identifiers;
  for (int i = 0; i < 1200; ++i) identifiers.emplace_back("t" + std::to_string(i), "v");
  const HandMadeBook big{.id = 1,
                         .title = std::string(5'000'000, 'T'),
                         .path = "A/Big (1)",
                         .series = std::string(5000, 'S'),
                         .publisher = std::string(5000, 'P'),
                         .authors = names,
                         .tags = names,
                         .languages = {std::string(5000, 'l')},
                         .comments = "<p>" + std::string(1'000'000, 'c') + "</p>",
                         .identifiers = identifiers};
  calibre.add(big);
  write_file(calibre.book_folder(big) / "big.txt", "big");
  ImportRun run = import_or_fail(kesta.library(), calibre.folder);
  // The message is built only if the check fails; on an empty list at(0) would throw.
  EXPECT_TRUE(run.report.errors.empty()) << run.report.errors.at(0).substr(0, 300);
  // One warning covers the whole book, however many of its fields were cut.
  ASSERT_EQ(run.report.warnings.size(), 1u);
  EXPECT_TRUE(
      run.report.warnings[0].ends_with("A/Big (1): some of its metadata was longer than Kesta keeps and was cut"))
      << run.report.warnings[0];

  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 1u);
  const Metadata& m = books[0].metadata;
  EXPECT_EQ(m.title, std::string(4096, 'T'));
  EXPECT_EQ(m.authors.size(), 1000u);
  EXPECT_EQ(m.tags.size(), 1000u);
  EXPECT_EQ(m.identifiers.size(), 1000u);
  EXPECT_EQ(m.series, std::string(4096, 'S'));
  EXPECT_EQ(m.publisher, std::string(4096, 'P'));
  EXPECT_EQ(m.language, std::string(4096, 'l'));
  // The description has a larger bound of its own, 262,144, and is measured without the paragraph
  // tags around it.
  EXPECT_EQ(m.description, std::string(262'144, 'c'));
}

// calibre's own triggers sort a changed title with a function only calibre defines: the
// tests that change a title by hand give SQLite one that keeps the title as it is.
void define_title_sort(db::Connection& connection) {
  // SQLite registers a function for one connection, not for the database file, so this is needed
  // on the connection that runs the update.
  ASSERT_EQ(sqlite3_create_function(
                connection.handle(), "title_sort", 1, SQLITE_UTF8, nullptr,
                [](sqlite3_context* context, int, sqlite3_value** values) { sqlite3_result_value(context, values[0]); },
                nullptr, nullptr),
            SQLITE_OK);
}

// One book of a library calibre made holds texts that are not UTF-8 (its title, an
// author's name and its folder's name as Latin-1 wrote them): it comes in with U+FFFD in
// their place, its file found in that folder, and the library's other books come in as
// they are.
TEST(CalibreImport, ABookWhoseTextsAreNotUtf8ComesInRepairedBesideTheOthers) {
  TempFolder root;
  const fs::path calibre = test::copy_calibre_library(root / "calibre");
  {
    // The block closes this connection before the import opens the same metadata.db.
    auto opened = db::Connection::open((calibre / "metadata.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    define_title_sort(*opened);
    // "Plain Téxt" and "Piotr Zieliński" in Latin-1 (the ń has no Latin-1 byte: an n).
    test::run_sql(*opened, R"(
      UPDATE books SET title = CAST(X'506C61696E2054E97874' AS TEXT) WHERE id = 4;
      UPDATE authors SET name = CAST(X'50696F7472205A69656C69F16E736B69' AS TEXT) WHERE name = 'Piotr Zieliński';
    )");
    auto path = opened->query_value<std::string>("SELECT path FROM books WHERE id = 4");
    // The edit below counts from the end of the path, so it has to end exactly like this.
    ASSERT_TRUE(path.ok() && *path && path->value().ends_with("/Plain Text (4)")) << "calibre's folder of the book";
    std::string latin = path->value();
    // "Text (4)" is eight characters; the two at its start, "Te", become "T" and the single byte
    // E9, which gives "Plain T\xE9xt (4)".
    latin.replace(latin.size() - std::string_view("Text (4)").size(), 2, "T\xE9");
    fs::rename(calibre / path->value(), calibre / latin);
    // Bound as a blob and cast, the bytes become text unchanged, so the stored path stays the same
    // as the renamed folder, byte for byte.
    ASSERT_TRUE(opened
                    ->execute("UPDATE books SET path = CAST(?1 AS TEXT) WHERE id = 4",
                              db::Blob{{reinterpret_cast<const std::uint8_t*>(latin.data()), latin.size()}})
                    .ok());
  }
  TempLibrary kesta;
  ImportRun run = import_or_fail(kesta.library(), calibre);
  EXPECT_EQ(run.report.books_seen, 4u);
  EXPECT_EQ(run.report.books_created, 3u);
  // All four files are found, so the folder is looked up by its raw bytes; a path with U+FFFD in
  // it would name no folder.
  EXPECT_EQ(run.report.files_imported, 4u);
  EXPECT_EQ(run.report.errors, std::vector<std::string>{});
  auto books = all_books(kesta.library());
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0].metadata.title, "Ostatnie życzenie");
  EXPECT_EQ(books[1].metadata.title, "Two Formats");
  // E9 begins a longer UTF-8 sequence but "x" can't continue it, so that one byte is replaced and
  // the "x" stays. F1 before "n" in the author's name goes the same way.
  EXPECT_EQ(books[2].metadata.title, "Plain T\uFFFDxt");
  EXPECT_EQ(books[2].metadata.authors, std::vector<std::string>{"Piotr Zieli\uFFFDnski"});
  EXPECT_EQ(formats_of(books[2]), std::vector<std::string>{"txt"});
}

// A metadata.db whose books or links are views that never end (a recursive query without
// a limit) is given up with a sentence: at the room of its temporary files when the query
// grows them, at the time bound when it only runs. Nothing is imported.
TEST(CalibreImport, AMetadataDbWhoseQueriesNeverEndIsGivenUpWithASentence) {
  using namespace std::chrono_literals;
  // Counts up from 1 and has no end. Each case builds a view on it with the columns of the table
  // it replaces.
  constexpr const char* kEndless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)";
  // Sorting needs all rows first, so the first case fills temporary files and meets the 16 MiB
  // bound long before its ten minutes. With n < 0 no row ever comes out and nothing grows, so the
  // other two can end only by their 500 ms.
  const struct {
    const char* what;
    std::string sql;
    db::QueryBounds bounds;
  } cases[] = {
      {"books an endless view, sorted",
       std::string("DROP TABLE books; CREATE VIEW books AS ") + kEndless +
           " SELECT n AS id, 'Title ' || n AS title, 'A/T (' || n || ')' AS path, 1.0 AS series_index,"
           " NULL AS pubdate FROM r",
       {.time = 10min, .temporary_bytes = 16 << 20}},
      {"books an endless view that answers no row",
       std::string("DROP TABLE books; CREATE VIEW books AS ") + kEndless +
           " SELECT n AS id, 'T' AS title, 'A/T' AS path, 1.0 AS series_index, NULL AS pubdate FROM r WHERE n < 0",
       {.time = 500ms, .temporary_bytes = 16 << 20}},
      {"a book's author links an endless view",
       std::string("DROP TABLE books_authors_link; CREATE VIEW books_authors_link AS ") + kEndless +
           " SELECT n AS id, 1 AS book, 1 AS author FROM r WHERE n < 0",
       {.time = 500ms, .temporary_bytes = 16 << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempLibrary kesta;
    HandMadeLibrary calibre;
    // The book goes in before the script runs, because after it one of the tables is a view and
    // takes no inserts.
    calibre.add({.id = 1, .title = "One", .path = "A/One (1)", .authors = {"Writer"}});
    write_small_epub(calibre.folder / "A/One (1)/One.epub", {.title = "One"});
    test::run_sql(calibre.db, c.sql);
    // The outer bound of 240 seconds is shorter than the first case's ten minutes, so that case
    // passes only if the space bound ends it. All three must give the same sentence.
    test::run_bounded(c.what,
                      [&] {
                        auto imported = import_calibre_library(kesta.library(), calibre.folder.string(), {}, c.bounds);
                        ASSERT_FALSE(imported.ok());
                        EXPECT_EQ(
                            imported.error().display(),
                            "The calibre library in " + calibre.folder.string() +
                                " could not be read: reading its metadata.db took too long or needed too much space");
                      },
                      {.time = std::chrono::seconds(240)});
    EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM books"), 0);
  }
}

}  // namespace
}  // namespace kesta::calibre
