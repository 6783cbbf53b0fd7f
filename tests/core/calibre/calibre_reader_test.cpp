// Reading calibre's metadata.db: a real library made by calibre, and hand-made
// databases with missing optional tables, odd values and broken ones.
#include "core/calibre/calibre_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/calibre_library.h"
#include "tests/support/hand_made_calibre_db.h"
#include "tests/support/temp_folder.h"

namespace kesta::calibre {
namespace {
namespace fs = std::filesystem;
using test::add_calibre_book;
using test::create_calibre_db;
using test::HandMadeBook;
using test::run_sql;
using test::TempFolder;

// Opens and reads in one step for tests that expect success. EXPECT is used because gtest's ASSERT
// macros need a function that returns void, so a failure is recorded and an empty list returned.
// Callers that index into the list therefore check its size with ASSERT_EQ first.
std::vector<CalibreBook> read_or_fail(const fs::path& metadata_db) {
  auto connection = open_calibre_db(metadata_db);
  EXPECT_TRUE(connection.ok()) << connection.error().display();
  if (!connection.ok()) return {};
  auto books = read_calibre_db((*connection)->connection());
  EXPECT_TRUE(books.ok()) << books.error().display();
  return books.ok() ? *books : std::vector<CalibreBook>{};
}

// The opposite helper, for tests that expect a failure. It returns the text of whichever step
// failed, opening or reading. A read that succeeds gives a text such as "read 1 books", which
// cannot equal an expected error and shows in the gtest output what happened instead.
std::string read_error(const fs::path& metadata_db) {
  auto connection = open_calibre_db(metadata_db);
  if (!connection.ok()) return connection.error().display();
  auto books = read_calibre_db((*connection)->connection());
  return books.ok() ? "read " + std::to_string(books->size()) + " books" : books.error().display();
}

TEST(CalibreReader, ReadsEveryFieldOfARealCalibreLibrary) {
  const auto books = read_or_fail(test::shared_calibre_library() / "metadata.db");
  ASSERT_EQ(books.size(), 4u);

  CalibreBook first;
  first.id = 1;
  first.title = "Ostatnie życzenie";
  first.path = "Andrzej Sapkowski/Ostatnie zyczenie (1)";
  first.series_index = 2.5;
  first.pubdate = "1993-05-01";
  first.series = "Wiedźmin";
  first.publisher = "superNOWA";
  first.authors = {"Andrzej Sapkowski", "Jan Kowal"};
  first.tags = {"adventure", "fantasy"};
  first.languages = {"pol"};
  // The text is plain, without markup, and a blank line separates the paragraphs.
  first.comments = "The first story.\n\nGeralt & Jaskier.";
  // Each identifier is one "type:value" string, and the list is in order of type.
  first.identifiers = {"amazon:B00KX4UPJQ", "isbn:9788375780635"};
  first.rating = 8;
  EXPECT_EQ(books[0], first);

  // The publication date, series, comments and identifiers are left at their defaults on purpose:
  // this book has none of them.
  CalibreBook second;
  second.id = 2;
  second.title = "Two Formats";
  second.path = "Maria Nowak/Two Formats (2)";
  second.series_index = 1.0;  // calibre's default, though the book has no series
  second.publisher = "Znak";
  second.authors = {"Maria Nowak"};
  second.tags = {"classic"};
  second.languages = {"eng"};
  second.rating = 10;
  EXPECT_EQ(books[1], second);

  EXPECT_EQ(books[2].title, "Gone Book");
  EXPECT_EQ(books[2].authors, std::vector<std::string>{"Lost Author"});
  EXPECT_EQ(books[2].pubdate, std::nullopt);  // calibre's "no date" is the year 101
  EXPECT_EQ(books[3].title, "Plain Text");
  EXPECT_EQ(books[3].authors, std::vector<std::string>{"Piotr Zieliński"});
  EXPECT_EQ(books[3].rating, 3);
  EXPECT_EQ(books[3].comments, std::nullopt);
  EXPECT_TRUE(books[3].identifiers.empty());
}

TEST(CalibreReader, ReadsValuesAsTheImportNeedsThem) {
  TempFolder folder;
  auto db = create_calibre_db(folder / "metadata.db");
  // Id 7 is added before 3 and 5, so the ascending order checked below cannot come from the order
  // of insertion.
  HandMadeBook book{.id = 7, .title = "Seven", .path = "A/Seven (7)"};
  book.pubdate = "2010-03-05 12:00:00+00:00";
  book.series_index = 3;
  // Becomes "One\n\nTwo & three": a paragraph break turns into a blank line, the inline tag
  // vanishes without adding a space, and the entity is decoded.
  book.comments = "<p>One</p><p>Two &amp; <i>three</i></p>";
  book.identifiers = {{"isbn", "123"}, {"amazon", "B01"}, {"goodreads", "9"}};
  book.tags = {"Zeta", "alpha", "Beta"};
  book.authors = {"Second Added", "First Added"};
  book.languages = {"deu", "eng"};
  add_calibre_book(db, book);
  // Month 13 does not exist, so only the year of this date can be used and "2010" is expected,
  // neither the raw text nor no date at all.
  add_calibre_book(db, {.id = 3, .title = "Three", .path = "A/Three (3)", .pubdate = "2010-13-05"});
  add_calibre_book(db, {.id = 5,
                        .title = "Five",
                        .path = "A/Five (5)",
                        .pubdate = "0101-01-01 00:00:00+00:00",
                        .comments = "<p> </p><div></div>"});
  // NULL is a legal "no index" and reads as nullopt, whereas a text in the same column fails the
  // whole read, as the broken databases below show.
  run_sql(db, "UPDATE books SET series_index = NULL WHERE id = 5");

  const auto books = read_or_fail(folder / "metadata.db");
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0].id, 3);  // ascending calibre id
  EXPECT_EQ(books[0].pubdate, "2010");
  EXPECT_EQ(books[1].id, 5);
  EXPECT_EQ(books[1].pubdate, std::nullopt);
  EXPECT_EQ(books[1].comments, std::nullopt);  // only markup and blanks
  EXPECT_EQ(books[1].series_index, std::nullopt);
  const CalibreBook& seven = books[2];
  EXPECT_EQ(seven.pubdate, "2010-03-05");
  EXPECT_EQ(seven.series_index, 3.0);  // an integer column value reads as a number
  EXPECT_EQ(seven.series, std::nullopt);
  EXPECT_EQ(seven.comments, "One\n\nTwo & three");
  EXPECT_EQ(seven.identifiers, (std::vector<std::string>{"amazon:B01", "goodreads:9", "isbn:123"}));
  // Plain byte order would put the capitals first: Beta, Zeta, alpha.
  EXPECT_EQ(seven.tags, (std::vector<std::string>{"alpha", "Beta", "Zeta"}));  // NOCASE column
  // Authors keep the order in which they were added and are not sorted by name, which would put
  // "First Added" first.
  EXPECT_EQ(seven.authors, (std::vector<std::string>{"Second Added", "First Added"}));
  EXPECT_EQ(seven.languages, (std::vector<std::string>{"deu", "eng"}));
}

TEST(CalibreReader, OptionalTablesMayBeMissing) {
  // The four flags say which of the book's values should still be read under that schema.
  struct Case {
    const char* name;
    test::CalibreSchema schema;
    bool comments, identifiers, rating, languages;
  };
  // A rating is reached through its link table, so losing either the ratings or the link gives the
  // same result: no rating, and no error.
  const Case cases[] = {
      {"all tables", {}, true, true, true, true},
      {"no comments", {.comments = false}, false, true, true, true},
      {"no identifiers", {.identifiers = false}, true, false, true, true},
      {"no ratings", {.ratings = false}, true, true, false, true},
      {"ratings without their link table", {.ratings_link = false}, true, true, false, true},
      {"no languages", {.languages = false}, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the connection, so it is destroyed after it: the folder outlives the open
    // database in each round.
    TempFolder folder;
    auto db = create_calibre_db(folder / "metadata.db", c.schema);
    // The same book, with all four optional values set, goes into each schema, so only the missing
    // table can explain a missing value.
    add_calibre_book(db, {.id = 1,
                          .title = "T",
                          .path = "A/T (1)",
                          .languages = {"pol"},
                          .comments = "<b>Note</b>",
                          .identifiers = {{"isbn", "1"}},
                          .rating = 6});
    const auto books = read_or_fail(folder / "metadata.db");
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].comments.has_value(), c.comments);
    EXPECT_EQ(!books[0].identifiers.empty(), c.identifiers);
    EXPECT_EQ(books[0].rating.has_value(), c.rating);
    EXPECT_EQ(!books[0].languages.empty(), c.languages);
  }
}

TEST(CalibreReader, ViewsDoNotCountAsTablesAndAnEmptyLibraryStillProbes) {
  TempFolder folder;
  auto db = create_calibre_db(folder / "metadata.db", {.comments = false});
  // The view has the name and columns of the real comments table, so a lookup by name alone would
  // take it for the table.
  run_sql(db, "CREATE VIEW comments AS SELECT 1 AS book, 'x' AS text");
  EXPECT_FALSE(*calibre_table_exists(db, "comments"));
  EXPECT_TRUE(*calibre_table_exists(db, "books"));
  // An empty list is also what read_or_fail gives on failure, but then its own EXPECT has already
  // failed the test.
  EXPECT_TRUE(read_or_fail(folder / "metadata.db").empty());
}

// One bad value or one missing required table gives an error and no books, in contrast to the
// optional tables above, whose absence only empties a field.
TEST(CalibreReader, BrokenDatabasesFailTheWholeRead) {
  struct Case {
    const char* name;
    const char* sql;
    const char* error;
  };
  // The index in a message is the zero-based column of the query that failed, so reordering the
  // selected columns changes these texts. SQLite lets a column hold a value of another type, which
  // is how 'two' and 4.5 get in.
  const Case cases[] = {
      {"NULL title", "UPDATE books SET title = NULL",
       "database error: Invalid column type Null at index: 1, name: title"},
      {"text series index", "UPDATE books SET series_index = 'two'",
       "database error: Invalid column type Text at index: 3, name: series_index"},
      {"real rating", "UPDATE ratings SET rating = 4.5",
       "database error: Invalid column type Real at index: 0, name: rating"},
      {"missing author links", "DROP TABLE books_authors_link", "database error: no such table: books_authors_link"},
      {"missing series links", "DROP TABLE books_series_link", "database error: no such table: books_series_link"},
      {"not calibre at all", "DROP TABLE books", "database error: no such table: books"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto db = create_calibre_db(folder / "metadata.db");
    // The rating is set so that the "real rating" case has a row to update.
    add_calibre_book(db, {.id = 1, .title = "T", .path = "A/T (1)", .rating = 4});
    run_sql(db, c.sql);
    EXPECT_EQ(read_error(folder / "metadata.db"), c.error);
  }
}

// A text that is not UTF-8, in any of the book's text columns, is read with U+FFFD in
// place of its bad bytes (but for its folder's name); the library's other books read as
// they are.
TEST(CalibreReader, TextsThatAreNotUtf8AreReadRepaired) {
  TempFolder folder;
  auto db = create_calibre_db(folder / "metadata.db");
  add_calibre_book(db, {.id = 1,
                        .title = "Bad",
                        .path = "A/Bad (1)",
                        .pubdate = "1999-01-01",
                        .series = "Saga",
                        .publisher = "House",
                        .authors = {"Writer"},
                        .tags = {"tag"},
                        .comments = "<p>About</p>",
                        .identifiers = {{"isbn", "1"}}});
  // The control book: its author is spared by the WHERE clause on 'Writer' in the script below.
  add_calibre_book(db, {.id = 2, .title = "Good", .path = "A/Good (2)", .authors = {"Other"}});
  // "Caf\xE9" as Latin-1 wrote it, a cut-off sequence, an overlong slash, a surrogate.
  run_sql(db, R"(
    UPDATE books SET title = CAST(X'436166E9' AS TEXT), path = CAST(X'412F4261C3' AS TEXT),
                     pubdate = CAST(X'313939392D30312D3031FF' AS TEXT) WHERE id = 1;
    UPDATE series SET name = CAST(X'C0AF' AS TEXT);
    UPDATE publishers SET name = CAST(X'EDA080' AS TEXT);
    UPDATE authors SET name = CAST(X'5772FE' AS TEXT) WHERE name = 'Writer';
    UPDATE tags SET name = CAST(X'74FF67' AS TEXT);
    UPDATE comments SET text = CAST(X'3C703E41E93C2F703E' AS TEXT);
    UPDATE identifiers SET val = CAST(X'31F8' AS TEXT);
  )");
  const auto books = read_or_fail(folder / "metadata.db");
  ASSERT_EQ(books.size(), 2u);
  const CalibreBook& bad = books[0];
  EXPECT_EQ(bad.title, "Caf\uFFFD");
  EXPECT_EQ(bad.path, "A/Ba\xC3") << "a folder's name is kept as its bytes, which find it on the disk";
  // The stored text is this date followed by the byte FF; the date is taken from the front, so the
  // bad tail does not cost the book its date.
  EXPECT_EQ(bad.pubdate, "1999-01-01");
  // Each bad byte gets its own U+FFFD: C0 can never start a sequence, and AF is then a stray
  // continuation byte. The three-byte surrogate in the publisher gives three in the same way.
  EXPECT_EQ(bad.series, "\uFFFD\uFFFD");
  EXPECT_EQ(bad.publisher, "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(bad.authors, std::vector<std::string>{"Wr\uFFFD"});
  EXPECT_EQ(bad.tags, std::vector<std::string>{"t\uFFFDg"});
  // Stored as "<p>A", E9, "</p>". E9 announces a three-byte sequence, but only that byte is
  // replaced, so the "<" after it survives and the closing tag is still recognised.
  EXPECT_EQ(bad.comments, "A\uFFFD");
  EXPECT_EQ(bad.identifiers, std::vector<std::string>{"isbn:1\uFFFD"});
  EXPECT_EQ(books[1].title, "Good");
  EXPECT_EQ(books[1].authors, std::vector<std::string>{"Other"});
}

TEST(CalibreReader, ABadLanguageOnlyEmptiesThatBooksLanguages) {
  TempFolder folder;
  auto db = create_calibre_db(folder / "metadata.db");
  add_calibre_book(db, {.id = 1, .title = "One", .path = "A/One (1)", .languages = {"pol"}});
  add_calibre_book(db, {.id = 2, .title = "Two", .path = "A/Two (2)", .languages = {"eng"}});
  // Without a CAST this is a blob, not a text, so it is not repaired like the bad texts above. The
  // book loses its language list, but the read goes on.
  run_sql(db, "UPDATE languages SET lang_code = X'00FF' WHERE lang_code = 'pol'");
  const auto books = read_or_fail(folder / "metadata.db");
  ASSERT_EQ(books.size(), 2u);
  EXPECT_TRUE(books[0].languages.empty());
  EXPECT_EQ(books[1].languages, std::vector<std::string>{"eng"});
}

TEST(CalibreReader, OpensReadOnlyAndNeverCreates) {
  TempFolder folder;
  auto missing = open_calibre_db(folder / "metadata.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, CoreError::Kind::Db);
  // SQLite creates a missing file by default, so the failed open must also be shown to leave
  // nothing behind.
  EXPECT_FALSE(fs::exists(folder / "metadata.db"));

  { auto db = create_calibre_db(folder / "metadata.db"); }
  // The block above has already closed the connection that created the database, so this one opens
  // a finished file.
  auto db = open_calibre_db(folder / "metadata.db");
  ASSERT_TRUE(db.ok());
  // The books table is empty, yet the statement still fails: the refusal comes from the read-only
  // connection, not from any row.
  auto write = (*db)->connection().execute_batch("DELETE FROM books");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().display(), "database error: attempt to write a readonly database");
}

}  // namespace
}  // namespace kesta::calibre
