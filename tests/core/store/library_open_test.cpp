/*
 * Checks what opening a library folder does to its SQLite file and to the files beside it, and how
 * stored paths turn from absolute to relative and back. Most tests first arrange a state, with
 * files on disk or hand-written SQL, then call open_library and look at the columns, rows and
 * files it leaves. Where a test fills the database itself, its connection lives in an inner block,
 * so that it is gone before open_library opens the same file. Refusals are compared as whole
 * displayed sentences, so a change of wording fails here as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/db/connection.h"
#include "core/store/library.h"
#include "core/store/schema.h"
#include "core/store/stored_paths.h"
#include "tests/support/bounded_run.h"
#include "tests/support/not_files.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

using test::TempFolder;
using test::TempLibrary;

// Returns the first column of the rows in the order the query gives them, so a caller that
// compares with a fixed list needs an ORDER BY or a source with an order of its own. The query
// must be valid, since the results are dereferenced without a check.
std::vector<std::string> names_of(Library& library, const std::string& sql) {
  std::vector<std::string> names;
  auto query = library.conn.prepare(sql);
  while (*query->step()) names.push_back(*query->get<std::string>(0));
  return names;
}

// SQLite raises this number when the schema changes and leaves it alone when only rows change, so
// two equal readings mean no table, column or index was altered in between.
std::int64_t schema_version(Library& library) {
  return **library.conn.query_value<std::int64_t>("PRAGMA schema_version");
}

TEST(OpenLibrary, CreatesTheWholeSchemaInAnEmptyFolder) {
  TempLibrary temp;
  Library& library = temp.library();
  EXPECT_TRUE(std::filesystem::exists(temp / "kesta.db"));
  // The list is exact: a new table has to be added here too, and an AUTOINCREMENT column would
  // make SQLite's own sqlite_sequence table appear in it.
  EXPECT_EQ(names_of(library, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"books", "collection_books", "collections", "files", "removed_books",
                                      "series_marks", "sync_covers", "sync_items", "sync_meta"}));
  // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY have a null sql, so the
  // condition leaves just those created by name.
  EXPECT_EQ(names_of(library, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"idx_collection_books_book", "idx_collections_uuid", "idx_files_book"}));
  EXPECT_EQ(names_of(library, "SELECT name FROM pragma_table_info('collections')"),
            (std::vector<std::string>{"id", "name", "name_key", "uuid"}));
  EXPECT_EQ(test::text_of(library, "PRAGMA journal_mode"), "wal");
  // WAL mode is recorded in the database file, but foreign_keys and busy_timeout belong to one
  // connection and must be set again at each opening. The timeout is in milliseconds, so a locked
  // database is waited for up to five seconds.
  EXPECT_EQ(test::count(library, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(test::count(library, "PRAGMA busy_timeout"), 5000);
  // The lengths fix the schema texts: one added space is enough to fail, while an edit that keeps
  // the length passes.
  EXPECT_EQ(kSchemaBooks.size(), 1357u);
  EXPECT_EQ(kSchemaSync.size(), 514u);
  EXPECT_EQ(kSchemaRemoved.size(), 207u);
}

TEST(OpenLibrary, OpeningAgainChangesNothing) {
  TempLibrary temp;
  test::TestBook book;
  book.metadata = test::titled("Kept");
  book.cover_path = "covers/x.jpg";
  std::int64_t id = test::insert_book(temp.library(), book);
  test::add_stored_file(temp, id, "content");
  // Read after the inserts, which change rows but not the schema, so the number is still the one
  // to expect after reopening.
  std::int64_t version = schema_version(temp.library());

  temp.reopen();
  EXPECT_EQ(schema_version(temp.library()), version);  // no ALTER, no CREATE
  // total_changes counts from the moment its connection was opened, so the rows inserted before
  // reopen are not in it and any update made by the opening would show.
  EXPECT_EQ(temp.conn().total_changes(), 0);           // no UPDATE
  // The test writes no covers/x.jpg to disk: a path that is already relative is kept whether or
  // not its file is found.
  EXPECT_EQ(test::text_of(temp.library(), "SELECT cover_path FROM books"), "covers/x.jpg");
}

TEST(OpenLibrary, RemovesTheTempFilesAKilledWriterLeftInBooksCoversAndThumbnailsAndNothingElse) {
  TempFolder folder;
  // Names as the file writer gives its temporary files: "." + destination + ".tmp-" +
  // six letters or digits; a killed import leaves them, some cut short.
  const std::vector<std::string> leftovers = {
      "books/ab/.abcdef.epub.tmp-Ab12Cd",          "books/ab/.abcdef.epub.tmp-000000",
      "covers/.0b1e6a2c-uuid.jpg.tmp-zZ9aQ1",      "covers/.u-0123456789ab.png.tmp-XyZ123",
      "thumbnails/.0b1e6a2c-192.thumb.tmp-Qw3rT5",
  };
  // Near misses, to hold the pattern tight: a name goes only if it has the leading dot, a
  // destination, exactly six letters or digits at the end, and a place in one of the three
  // folders.
  const std::vector<std::string> kept = {
      "books/ab/abcdef.epub",
      "books/ab/.abcdef.epub.tmp-Ab12C",    // five, not six
      "books/ab/.abcdef.epub.tmp-Ab12Cde",  // seven
      "books/ab/.abcdef.epub.tmp-Ab-2Cd",   // not a letter or digit
      "books/ab/abcdef.epub.tmp-Ab12Cd",    // no leading dot
      "books/ab/.tmp-Ab12Cd",               // no destination name
      "books/ab/.hidden",
      "covers/u.jpg",
      "thumbnails/0b1e6a2c-192.thumb",
      ".kesta.db.tmp-Ab12Cd",  // outside the folders of files
      "notes/.a.txt.tmp-Ab12Cd",
  };
  for (const std::string& name : leftovers) test::write_file(folder / name, "cut sh");
  for (const std::string& name : kept) test::write_file(folder / name, "kept");
  // A folder whose name fits the pattern must stay with its contents, so the name alone is not
  // enough to remove an entry.
  std::filesystem::create_directories(folder / "books/cd/.folder.tmp-Ab12Cd/inside");

  // The sweep is done by the time open_library returns, so the files can be checked at once.
  auto library = open_library(folder.path());
  ASSERT_TRUE(library.ok()) << library.error().display();
  for (const std::string& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "books/cd/.folder.tmp-Ab12Cd/inside"));
}

TEST(OpenLibrary, FailsWithTheDatabaseErrorWhenTheFileCannotBeOpened) {
  TempFolder folder;
  // The folder itself does not exist and open_library does not create it, so SQLite's own message
  // comes through behind the prefix "database error: ".
  auto opened = open_library(folder / "missing-folder");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().display(), "database error: unable to open database file");
}

// SQLite would say only "disk I/O error" of these, or wait on them: the sentence names
// the file and says why, and what stands there is left as it is.
TEST(OpenLibrary, AKestaDbThatIsNoRegularFileOrCannotBeOpenedIsNamed) {
  TempFolder outside;
  // Counts the rows that really ran. Without the check after the loop, a list that held nothing
  // but links would pass with nothing tested.
  int n = 0;
  for (const test::NotAFile& row : test::not_files(outside.path())) {
    // A link to a folder's own entry is refused before this, as every link there is.
    if (row.what.starts_with("a link")) continue;
    // A new folder for each row, so that the entry one row makes at kesta.db is not in the way of
    // the next.
    TempFolder folder;
    const std::filesystem::path database = folder / "kesta.db";
    row.make(database);
    // Opening some kinds of entry can wait without end, as a FIFO without a writer does, so the
    // call runs under a limit of 120 seconds.
    test::run_bounded("opening a library whose kesta.db is " + row.what,
                      [&] {
                        auto opened = open_library(folder.path());
                        // A failed ASSERT leaves only the lambda, not the test, so the check that
                        // the entry is still there follows in either case.
                        ASSERT_FALSE(opened.ok()) << row.what;
                        EXPECT_EQ(opened.error().display(), database.string() + " is not a regular file") << row.what;
                      },
                      {.time = std::chrono::seconds(120)});
    EXPECT_TRUE(row.still_there(database)) << row.what;
    ++n;
  }
  EXPECT_GE(n, 3);

  // A database named by its own path: a link that leads round in a circle.
  TempFolder folder;
  // The link names itself, so following it never reaches a file and the system gives up with
  // ELOOP. The numbers in these messages, 40 here and 13 for a denied permission, are those of
  // Linux.
  std::filesystem::create_symlink(folder / "loop.db", folder / "loop.db");
  auto looped = open_library_without_folder(folder / "loop.db");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().display(),
            (folder / "loop.db").string() + " cannot be opened: Too many levels of symbolic links (os error 40)");

  // A file its user may not read (root reads every file, so this is for the others).
  if (::geteuid() != 0) {
    TempFolder locked;
    // An empty file is a valid empty database to SQLite, so the missing permission is the only
    // thing that can make this opening fail.
    test::write_file(locked / "kesta.db", "");
    ASSERT_EQ(::chmod((locked / "kesta.db").c_str(), 0), 0);
    auto refused = open_library(locked.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              (locked / "kesta.db").string() + " cannot be opened: Permission denied (os error 13)");
  }
}

// The first schema had books without star, status, rating, cover and position, and
// collections without uuid.
TEST(OpenLibrary, MigratesAnOlderSchema) {
  TempFolder folder;
  {
    auto conn = db::Connection::open((folder / "kesta.db").string());
    // The books row is written while the later columns do not exist, so what the test reads from
    // them afterwards can only be what the migration filled in.
    ASSERT_TRUE(conn->execute_batch(R"sql(
      CREATE TABLE books (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, metadata TEXT NOT NULL,
                          added_at TEXT NOT NULL DEFAULT (datetime('now')));
      CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE);
      INSERT INTO books (uuid, metadata, added_at) VALUES
        ('u1', '{"title":"Old","authors":[],"identifiers":[],"tags":[]}', '2020-01-01 00:00:00');
      INSERT INTO collections (name, name_key) VALUES ('A', 'a'), ('B', 'b');
    )sql")
                    .ok());
  }
  auto opened = open_library(folder.path());
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  Library& library = *opened;
  // The five new columns stand after added_at in the order they were added, because ALTER TABLE
  // ADD COLUMN appends.
  EXPECT_EQ(names_of(library, "SELECT name FROM pragma_table_info('books')"),
            (std::vector<std::string>{"id", "uuid", "metadata", "added_at", "starred", "status", "rating", "cover_path",
                                      "position"}));
  // In SQLite a NULL operand makes the whole || expression NULL, so the columns that may be null
  // go through quote(), which gives the text NULL instead. An old row thus reads
  // 0|none|NULL|NULL|NULL.
  EXPECT_EQ(test::text_of(library,
                          "SELECT starred || '|' || status || '|' || quote(rating) || '|' ||"
                          " quote(cover_path) || '|' || quote(position) FROM books"),
            "0|none|NULL|NULL|NULL");
  // Two collections without uuid do not collide in the unique index.
  EXPECT_EQ(test::count(library, "SELECT COUNT(*) FROM collections WHERE uuid IS NULL"), 2);
  // The index covers the uuid column, so on an old table it can be created only after that column
  // has been added.
  EXPECT_EQ(test::count(library, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_collections_uuid'"), 1);
  // The statement gives collections A and B the same uuid, and the second row breaks the unique
  // index. NULLs count as distinct there, which is why both rows could go without one before.
  EXPECT_FALSE(library.conn.execute("UPDATE collections SET uuid = 'same'").ok());
}

// A migration cut short (only some columns added) goes on at the next opening.
TEST(OpenLibrary, FinishesAPartlyMigratedSchema) {
  TempFolder folder;
  {
    auto conn = db::Connection::open((folder / "kesta.db").string());
    // Here starred and status exist but rating, cover_path and position do not, and collections
    // has uuid without its index. SQLite refuses to add a column twice, so the migration has to
    // look at each column rather than take one as proof of the rest.
    ASSERT_TRUE(conn->execute_batch(R"sql(
      CREATE TABLE books (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, metadata TEXT NOT NULL,
                          added_at TEXT NOT NULL DEFAULT (datetime('now')),
                          starred INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'none');
      CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
                                uuid TEXT);
    )sql")
                    .ok());
  }
  auto opened = open_library(folder.path());
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  // The same order as after a full migration, since the missing columns are appended behind the
  // two already present.
  EXPECT_EQ(names_of(*opened, "SELECT name FROM pragma_table_info('books')"),
            (std::vector<std::string>{"id", "uuid", "metadata", "added_at", "starred", "status", "rating", "cover_path",
                                      "position"}));
}

TEST(StoredPaths, RelativeAndFullForms) {
  // The test creates no such folder, so the expected forms have to follow from the text of the
  // paths.
  OptionalFolder folder = std::filesystem::path("/lib/rary");
  EXPECT_EQ(relative_stored_path(folder, "/lib/rary/books/ab/x.epub"), "books/ab/x.epub");
  // The doubled slash and the "." are cleaned away before storing, so different spellings of one
  // place give one stored text.
  EXPECT_EQ(relative_stored_path(folder, "/lib/rary//covers/./c.jpg"), "covers/c.jpg");
  EXPECT_EQ(relative_stored_path(folder, "/lib/rary"), "");
  // "/lib/rary" is a prefix of this text but not a parent folder of this path. Comparing whole
  // components keeps the neighbour folder absolute; comparing characters would cut it wrongly.
  EXPECT_EQ(relative_stored_path(folder, "/lib/rary-2/x.epub"), "/lib/rary-2/x.epub");
  EXPECT_EQ(relative_stored_path(folder, "/elsewhere/x.epub"), "/elsewhere/x.epub");
  EXPECT_EQ(relative_stored_path(std::nullopt, "/lib/rary/x.epub"), "/lib/rary/x.epub");
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the
  // stored text stays valid UTF-8.
  EXPECT_EQ(relative_stored_path(folder, std::filesystem::path("/lib/rary/b\xff.epub")), "b\xEF\xBF\xBD.epub");

  EXPECT_EQ(full_path(folder, "books/ab/x.epub"), "/lib/rary/books/ab/x.epub");
  EXPECT_EQ(full_path(std::filesystem::path("/lib/rary/"), "covers/c.jpg"), "/lib/rary/covers/c.jpg");
  // An absolute path comes back as it is, so full_path can be given rows of either form.
  EXPECT_EQ(full_path(folder, "/elsewhere/x.epub"), "/elsewhere/x.epub");
  EXPECT_EQ(full_path(std::nullopt, "books/ab/x.epub"), "books/ab/x.epub");
}

// The library folder moved as a whole: the rows still hold absolute paths into the old
// place, which is gone.
TEST(StoredPaths, OpeningAMovedLibraryStoresRelativePaths) {
  TempFolder root;
  // This folder is never created; it exists only in the paths written to the rows.
  std::filesystem::path old_place = root / "old";
  std::filesystem::path new_place = root / "new";
  test::write_file(new_place / "books" / "ab" / "abc.epub", "book");
  test::write_file(new_place / "covers" / "u.jpg", "cover");
  test::write_file(root / "outside" / "books" / "cd" / "kept.epub", "still here");
  {
    auto conn = db::Connection::open((std::filesystem::path(new_place) / "kesta.db").string());
    // The schema is made by hand because the rows must be there before the first open_library,
    // which is the call that converts them.
    ASSERT_TRUE(create_schema(*conn).ok());
    ASSERT_TRUE(migrate_schema(*conn).ok());
    // Uses EXPECT because ASSERT returns without a value, which a lambda that returns the row id
    // cannot do; add_file below returns nothing and can use ASSERT.
    auto insert_book = [&](std::string uuid, std::optional<std::string> cover) {
      EXPECT_TRUE(
          conn->execute("INSERT INTO books (uuid, metadata, cover_path) VALUES (?1, '{}', ?2)", uuid, cover).ok());
      return conn->last_insert_rowid();
    };
    std::int64_t moved = insert_book("u1", (old_place / "covers" / "u.jpg").string());
    insert_book("u2", (new_place / "covers" / "u.jpg").string());    // below the folder already
    insert_book("u3", std::string("covers/u.jpg"));                  // relative: left alone
    insert_book("u4", (old_place / "pictures" / "u.jpg").string());  // tail is not books or covers
    auto add_file = [&](std::string sha, std::string path) {
      ASSERT_TRUE(conn->execute("INSERT INTO files (book_id, format, protection, path, size, sha256)"
                                " VALUES (?1, 'epub', 'none', ?2, 1, ?3)",
                                moved, path, sha)
                      .ok());
    };
    // The tail books/ab/abc.epub exists below the new folder, so this row becomes relative. The
    // next keeps its absolute path because its file is still in that place, and the third because
    // no file is found for its tail.
    add_file("s1", (old_place / "books" / "ab" / "abc.epub").string());
    add_file("s2", (root / "outside" / "books" / "cd" / "kept.epub").string());  // still exists
    add_file("s3", (old_place / "books" / "ef" / "gone.epub").string());         // nothing under the new folder
  }
  auto opened = open_library(new_place);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  Library& library = *opened;
  EXPECT_EQ(names_of(library, "SELECT path FROM files ORDER BY sha256"),
            (std::vector<std::string>{"books/ab/abc.epub", (root / "outside" / "books" / "cd" / "kept.epub").string(),
                                      (old_place / "books" / "ef" / "gone.epub").string()}));
  // u1, u2 and u3 start from three different forms and end as the same covers/u.jpg, while u4
  // keeps its old path.
  EXPECT_EQ(names_of(library, "SELECT cover_path FROM books ORDER BY uuid"),
            (std::vector<std::string>{"covers/u.jpg", "covers/u.jpg", "covers/u.jpg",
                                      (old_place / "pictures" / "u.jpg").string()}));
}

// One failing update rolls the whole conversion back and fails the opening.
TEST(StoredPaths, AFailedConversionChangesNoPath) {
  TempFolder root;
  std::filesystem::path old_place = root / "old";
  std::filesystem::path new_place = root / "new";
  // Both files must exist below the new folder, or neither row would qualify for conversion and
  // the trigger would never fire.
  test::write_file(new_place / "books" / "ab" / "abc.epub", "book");
  test::write_file(new_place / "covers" / "u.jpg", "cover");
  std::string old_file = (old_place / "books" / "ab" / "abc.epub").string();
  {
    auto conn = db::Connection::open((new_place / "kesta.db").string());
    ASSERT_TRUE(create_schema(*conn).ok());
    ASSERT_TRUE(migrate_schema(*conn).ok());
    ASSERT_TRUE(conn->execute("INSERT INTO books (uuid, metadata, cover_path) VALUES ('u', '{}', ?1)",
                              (old_place / "covers" / "u.jpg").string())
                    .ok());
    ASSERT_TRUE(conn->execute("INSERT INTO files (book_id, format, protection, path, size, sha256)"
                              " VALUES (1, 'epub', 'none', ?1, 4, 's')",
                              old_file)
                    .ok());
    // Only the cover update is blocked; the files row could be converted by itself. RAISE(ABORT)
    // undoes just the statement that failed, so keeping both rows unchanged takes a transaction
    // around all the updates.
    ASSERT_TRUE(conn->execute_batch("CREATE TRIGGER covers_locked BEFORE UPDATE OF cover_path ON books"
                                    " BEGIN SELECT RAISE(ABORT, 'covers are locked'); END;")
                    .ok());
  }
  auto opened = open_library(new_place);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().display(), "database error: covers are locked");
  // Reads through a plain connection, because open_library would try the conversion again and meet
  // the same trigger.
  auto conn = db::Connection::open((new_place / "kesta.db").string());
  EXPECT_EQ(**conn->query_value<std::string>("SELECT path FROM files"), old_file);
}

}  // namespace
}  // namespace kesta
