/*
 * Checks how stored rows become BookRecords, one by id or a filtered list. Rows are written
 * through the test helpers or plain SQL, including values the app's own edits would refuse, to
 * show which the reader repairs, which it maps to a default and which make the read fail. Lists
 * also gather each book's files and, for books with no file of their own, the files known from the
 * account's sync_items. Paths stored relative to the library folder come back joined to it.
 */
#include <gtest/gtest.h>

#include "core/store/books_reader.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

using test::insert_book;
using test::insert_file;
using test::TempLibrary;
using test::TestBook;
using test::titled;

const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');
const std::string kShaC(64, 'c');

std::vector<std::int64_t> ids_of(const std::vector<BookRecord>& books) {
  std::vector<std::int64_t> ids;
  for (const BookRecord& book : books) ids.push_back(book.id);
  return ids;
}

TEST(BookById, ReadsEveryColumnAsTheStoreRules) {
  TempLibrary temp;
  TestBook stored;
  stored.metadata = titled("Dune", {"Frank Herbert"});
  // Star, status and rating are stored in forms the record does not hold: 2 must read as true,
  // "wtr" as want_to_read, and 7 as 5, the highest rating.
  stored.starred = 2;
  stored.status = "wtr";
  stored.rating = 7;
  stored.cover_path = "covers/u-0123456789ab.jpg";  // missing on disk, still reported
  stored.position = R"({"chapter":"c1","offset":10,"progress":0.25})";
  std::int64_t id = insert_book(temp.library(), stored);
  // The file with the later hash goes in first and so gets the lower id, which tells ordering by
  // id from ordering by hash. Its upper-case format and protection read as unknown, because names
  // match by exact case.
  std::int64_t second =
      insert_file(temp.library(), id,
                  {.format = "EPUB", .protection = "DRM", .path = "books/bb/b.epub", .size = 2, .sha256 = kShaB});
  std::int64_t first =
      insert_file(temp.library(), id,
                  {.format = "pdf", .protection = "none", .path = "/elsewhere/a.pdf", .size = 1, .sha256 = kShaA});

  auto read = book_by_id(temp.library(), id);
  ASSERT_TRUE(read.ok()) << read.error().display();
  ASSERT_TRUE(read->has_value());
  const BookRecord& book = **read;
  EXPECT_EQ(book.metadata, stored.metadata);
  EXPECT_EQ(book.added_at, "2024-05-06 07:08:09");
  EXPECT_TRUE(book.starred);
  EXPECT_EQ(book.status, ReadingStatus::want_to_read);
  EXPECT_EQ(book.rating, 5);
  EXPECT_EQ(book.cover_path, (temp.folder() / "covers/u-0123456789ab.jpg").string());
  EXPECT_EQ(book.position, (ReadingPosition{"c1", 10, 0.25}));
  ASSERT_EQ(book.files.size(), 2u);
  EXPECT_LT(second, first);
  EXPECT_EQ(book.files[0].id, second);  // ascending file id
  EXPECT_EQ(book.files[0].format, FileFormat::unknown);
  EXPECT_EQ(book.files[0].protection, Protection::unknown);
  EXPECT_EQ(book.files[0].path, (temp.folder() / "books/bb/b.epub").string());
  EXPECT_EQ(book.files[1].format, FileFormat::pdf);
  // An absolute path is kept as stored and not joined to the library folder.
  EXPECT_EQ(book.files[1].path, "/elsewhere/a.pdf");
  EXPECT_TRUE(book.elsewhere.empty());

  EXPECT_EQ(*book_by_id(temp.library(), id + 100), std::nullopt);
}

TEST(BookById, ClampsRatingsAndReadsUnknownStatusAsNone) {
  TempLibrary temp;
  struct Case {
    std::optional<std::int64_t> stored;
    std::optional<std::uint8_t> read;
  };
  // Reading clamps to 0 to 5, so -2 becomes 0 and 7 becomes 5, while an absent rating stays absent
  // and does not turn into 0. Status names match by exact case, so "Reading" reads as none.
  for (Case c : {Case{0, 0}, Case{7, 5}, Case{-2, 0}, Case{3, 3}, Case{std::nullopt, std::nullopt}}) {
    std::int64_t id = insert_book(temp.library(), {.metadata = titled("T"), .status = "Reading", .rating = c.stored});
    auto book = *book_by_id(temp.library(), id);
    EXPECT_EQ(book->rating, c.read);
    EXPECT_EQ(book->status, ReadingStatus::none);
  }
}

TEST(BookById, HashNamedCoversCountOnlyOnceTheirFileIsThere) {
  TempLibrary temp;
  // A cover named by a bare 64-digit hash is reported once its file is on disk. Other names, such
  // as covers/u-0123456789ab.jpg in the test above, are reported even when the file is missing.
  std::string hash_name = "covers/" + std::string(64, 'e') + ".jpg";
  std::int64_t id = insert_book(temp.library(), {.metadata = titled("T"), .cover_path = hash_name});
  EXPECT_EQ((*book_by_id(temp.library(), id))->cover_path, std::nullopt);
  test::write_file(temp / hash_name, "jpeg");
  EXPECT_EQ((*book_by_id(temp.library(), id))->cover_path, (temp.folder() / hash_name).string());
}

TEST(BookById, FailsOnUnreadableMetadataAndWrongColumnTypes) {
  TempLibrary temp;
  std::int64_t id = insert_book(temp.library(), {.metadata = titled("T")});
  // The JSON is well formed but has no tags. It is 43 characters long, and the error points at
  // column 43, the closing brace, where the object ends without the field.
  ASSERT_TRUE(
      temp.conn().execute("UPDATE books SET metadata = '{\"title\":\"T\",\"authors\":[],\"identifiers\":[]}'").ok());
  auto read = book_by_id(temp.library(), id);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(), "json error: missing field `tags` at line 1 column 43");
  // One unreadable book fails the whole list, even under a query that looks for something else, so
  // the filter cannot hide the error.
  for (const Filter& filter : {Filter{}, Filter{.query = "zzz"}, Filter{.starred_only = true}}) {
    auto all = select_books(temp.library(), filter);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().display(), read.error().display());
  }

  // Readable metadata goes back first, or its error could be met before that of the star column.
  ASSERT_TRUE(temp.conn().execute("UPDATE books SET metadata = ?1", *metadata_json(titled("T"))).ok());
  ASSERT_TRUE(temp.conn().execute("UPDATE books SET starred = 'yes'").ok());
  // The message includes the column's index, so moving starred among the columns the reader
  // selects would change this text.
  EXPECT_EQ(book_by_id(temp.library(), id).error().display(),
            "database error: Invalid column type Text at index: 4, name: starred");
}

TEST(SelectBooks, AccountFilesFillOnlyBooksWithoutFiles) {
  TempLibrary temp;
  std::int64_t local = insert_book(temp.library(), {.uuid = "local", .metadata = titled("Local")});
  insert_file(temp.library(), local, {.path = "books/aa/a.epub", .sha256 = kShaA});
  std::int64_t remote = insert_book(temp.library(), {.uuid = "remote", .metadata = titled("Remote")});
  std::int64_t bare = insert_book(temp.library(), {.uuid = "bare", .metadata = titled("Bare")});
  // Each field is a pair of a value and a number, and the hashes are spliced between raw string
  // pieces. The file for kShaC is written first but must come back second, as the list is ordered
  // by hash. The "u:" field marks kShaB as ready, and the title field must not turn into a file.
  std::string fields = R"({"f:)" + kShaC +
                       R"(":[{"format":"pdf","protection":"none","size":12,"ext":"PDF"},1],)"
                       R"("f:)" +
                       kShaB +
                       R"(":[{"format":"EPUB","size":-5,"ext":"toolongext"},1],)"
                       R"("u:)" +
                       kShaB + R"(":[true,2],"title":["Remote",1]})";
  // This book has a file of its own, so its account entry must not show up in elsewhere.
  std::string local_fields = R"({"f:)" + kShaB + R"(":[{},1]})";
  ASSERT_TRUE(temp.conn()
                  .execute("INSERT INTO sync_items (kind, key, fields, dirty) VALUES "
                           "('book', 'remote', ?1, '[]'), ('book', 'local', ?2, '[]')",
                           fields, local_fields)
                  .ok());

  auto books = select_books(temp.library(), {});
  ASSERT_TRUE(books.ok()) << books.error().display();
  ASSERT_EQ(ids_of(*books), (std::vector<std::int64_t>{local, remote, bare}));
  EXPECT_TRUE((*books)[0].elsewhere.empty());
  EXPECT_TRUE((*books)[2].elsewhere.empty());
  const auto& elsewhere = (*books)[1].elsewhere;
  ASSERT_EQ(elsewhere.size(), 2u);
  EXPECT_EQ(elsewhere[0], (RemoteFile{kShaB, FileFormat::unknown, Protection::unknown, 0, true, "bin"}));
  EXPECT_EQ(elsewhere[1], (RemoteFile{kShaC, FileFormat::pdf, Protection::none, 12, false, "pdf"}));
  EXPECT_EQ((*book_by_id(temp.library(), remote))->elsewhere, elsewhere);

  // An array where an object of fields is expected fails the list with a JSON error and does not
  // read as an empty log.
  ASSERT_TRUE(temp.conn().execute("UPDATE sync_items SET fields = '[]' WHERE key = 'remote'").ok());
  EXPECT_EQ(select_books(temp.library(), {}).error().kind, CoreError::Kind::Json);
}

TEST(SelectBooks, FilterFieldsEachNarrowTheList) {
  TempLibrary temp;
  auto add = [&](Metadata m, std::int64_t starred, std::string status) {
    return insert_book(temp.library(), {.metadata = std::move(m), .starred = starred, .status = status});
  };
  // "is" stands in a different field of each book: the tag Visionary here, the title This Crisis,
  // and the series Island Notes. The publisher also holds "IS" and "Books", and the query "books"
  // must not find it.
  Metadata dune = titled("Dune", {"Frank Herbert"});
  dune.series = "Dune Chronicles";
  dune.tags = {"SciFi", "Visionary"};
  dune.publisher = "IS Books";  // not searched
  Metadata crisis = titled("This Crisis", {"Ana Ćwik"});
  crisis.tags = {"essays"};
  Metadata notes = titled("Notes", {"Ewa"});
  notes.series = "Island Notes";
  std::int64_t a = add(dune, 1, "finished");
  std::int64_t b = add(crisis, 0, "finished");
  std::int64_t c = add(notes, 1, "reading");

  struct Case {
    const char* name;
    Filter filter;
    std::vector<std::int64_t> ids;
  };
  // Author, series and tag compare the whole value and fold ASCII case alone, so "ćwik" misses
  // "Ćwik". A query looks for its words anywhere in the text, lower-cases beyond ASCII, and needs
  // all of them, though each may stand in a different field: dune in the title, herbert in the
  // author.
  const Case cases[] = {
      {"nothing set", {}, {a, b, c}},
      {"starred", {.starred_only = true}, {a, c}},
      {"status", {.status = ReadingStatus::finished}, {a, b}},
      {"starred and finished", {.starred_only = true, .status = ReadingStatus::finished}, {a}},
      {"author, ASCII case", {.author = "frank HERBERT"}, {a}},
      {"author, other case outside ASCII", {.author = "Ana ćwik"}, {}},
      {"author prefix", {.author = "Frank"}, {}},
      {"series", {.series = "dune chronicles"}, {a}},
      {"series on a book without one", {.series = ""}, {}},
      {"tag", {.tag = "scifi"}, {a}},
      {"query IS in titles, series and tags", {.query = "IS"}, {a, b, c}},
      {"query in the tag only", {.query = "ESSAY"}, {b}},
      {"query of blanks", {.query = " \t\u3000 "}, {a, b, c}},
      {"query of two words", {.query = "  dune   herbert "}, {a}},
      {"query words must all match", {.query = "dune ewa"}, {}},
      {"query not in publisher", {.query = "books"}, {}},
      {"query lower-cases outside ASCII", {.query = "ĆWIK"}, {b}},
  };
  // Inside the loop c is the case and hides the book id c used in the table.
  for (const Case& c : cases) {
    auto books = select_books(temp.library(), c.filter);
    ASSERT_TRUE(books.ok()) << c.name << ": " << books.error().display();
    EXPECT_EQ(ids_of(*books), c.ids) << c.name;
  }
}

TEST(SelectBooks, GroupsFilesByBookAndSkipsOrphans) {
  TempLibrary temp;
  std::int64_t a = insert_book(temp.library(), {.metadata = titled("A")});
  std::int64_t b = insert_book(temp.library(), {.metadata = titled("B")});
  insert_file(temp.library(), b, {.path = "books/1"});
  insert_file(temp.library(), a, {.path = "books/2"});
  // The files of b are added on both sides of the file of a, so grouping cannot rely on a book's
  // rows being adjacent by id.
  insert_file(temp.library(), b, {.path = "books/3"});
  auto books = *select_books(temp.library(), {});
  ASSERT_EQ(books.size(), 2u);
  ASSERT_EQ(books[0].files.size(), 1u);
  ASSERT_EQ(books[1].files.size(), 2u);
  EXPECT_EQ(books[1].files[0].path, (temp.folder() / "books/1").string());
  EXPECT_EQ(books[1].files[1].path, (temp.folder() / "books/3").string());
}

}  // namespace
}  // namespace kesta
