// The local scan after edits this connection made, over a real library (imported EPUBs
// with covers, collections, series marks): it looks at the edited things alone, and what
// it records is what the whole scan of the library records. Each edit is checked against
// the whole scan run on a copy of the library folder at the same moment; a change the
// program did not make itself (another connection, a restored backup, a replaced cover
// file) must be found by the whole scan.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/library_removal.h"
#include "core/store/book_edits.h"
#include "core/store/collection_records.h"
#include "core/store/removal.h"
#include "core/store/series_mark_records.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/sync_exchange.h"
#include "tests/support/backup_library.h"
#include "tests/support/epub_builder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

namespace fs = std::filesystem;

template <class T>
T checked(CoreResult<T> result) {
  EXPECT_TRUE(result.ok()) << result.error().display();
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

void run_sql(db::Connection& conn, const std::string& sql) {
  auto done = conn.execute_batch(sql);
  ASSERT_TRUE(done.ok()) << done.error().display();
}

// The rows of a query, one line each, columns joined by '|'.
std::string rows_text(db::Connection& conn, const std::string& sql) {
  std::string out;
  auto rows = conn.prepare(sql);
  EXPECT_TRUE(rows.ok()) << sql;
  if (!rows.ok()) return out;
  while (*rows->step()) {
    for (int i = 0; i < rows->column_count(); ++i) {
      auto value = rows->get<std::optional<std::string>>(i);
      out += value.ok() && *value ? **value : "NULL";
      out += '|';
    }
    out += '\n';
  }
  return out;
}

// What a scan leaves behind: the change log and the library's tables, as sorted lines.
// A collection's uuid, random where the scan gives one, is written as its name.
std::string scan_state(db::Connection& conn) {
  std::string state =
      rows_text(conn, "SELECT kind, key, fields, dirty FROM sync_items ORDER BY kind, key") +
      rows_text(conn,
                "SELECT uuid, metadata, added_at, starred, status, rating, cover_path, position "
                "FROM books ORDER BY uuid") +
      rows_text(conn,
                "SELECT b.uuid, f.sha256, f.path, f.size FROM files f JOIN books b ON b.id = f.book_id "
                "ORDER BY f.sha256") +
      rows_text(conn,
                "SELECT c.uuid, c.name, b.uuid FROM collections c LEFT JOIN collection_books cb ON "
                "cb.collection_id = c.id LEFT JOIN books b ON b.id = cb.book_id ORDER BY c.name, b.uuid") +
      rows_text(conn, "SELECT name, starred, status FROM series_marks ORDER BY name") +
      rows_text(conn, "SELECT uuid FROM removed_books ORDER BY uuid");
  auto names = conn.prepare("SELECT uuid, name FROM collections WHERE uuid IS NOT NULL");
  while (*names->step()) {
    std::string uuid = *names->get<std::string>(0), name = "<" + *names->get<std::string>(1) + ">";
    for (std::size_t at = state.find(uuid); at != std::string::npos; at = state.find(uuid, at + name.size()))
      state.replace(at, uuid.size(), name);
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < state.size(); at = end + 1) {
    end = state.find('\n', at);
    lines.push_back(state.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

class ScanAfterEditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ids_ = test::fill_library(lib_, {{"Dune", {"Frank Herbert"}, true},
                                     {"Emma", {"Jane Austen"}, true},
                                     {"Walden", {"Henry David Thoreau"}},
                                     {"Beloved", {"Toni Morrison"}},
                                     {"Middlemarch", {"George Eliot"}, true},
                                     {"Persuasion", {"Jane Austen"}}});
    test::mark_library(lib_, ids_);
    favourites_ = *checked(collection_by_name_key(lib_.library(), "favourites"));
    ASSERT_TRUE(test::back_up(lib_.library(), backup_ / "library.zip").ok());
    pass();
    pass();
  }

  // One pass's steps as the sync driver runs them, the server taking every item.
  void pass() {
    now_ += 1'000;
    checked(scan_local_changes(lib_.library(), now_, held_));
    std::vector<Item> sent = checked(pending_items(lib_.library(), held_));
    checked(apply_answer(lib_.library(), sent, {}, 7, now_, held_));
  }

  // The state the whole scan leaves at `now`, on a copy of the library as it stands.
  std::string whole_scan(std::int64_t now) {
    run_sql(lib_.conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
    test::TempFolder copy;
    for (const char* entry : {"books", "covers"}) fs::copy(lib_ / entry, copy / entry, fs::copy_options::recursive);
    fs::copy_file(lib_ / "kesta.db", copy / "kesta.db");
    Library other = checked(open_library(copy.path()));
    checked(scan_local_changes(other, now));
    return scan_state(other.conn);
  }

  std::string uuid_of(std::int64_t id) {
    return test::text_of(lib_.library(), "SELECT uuid FROM books WHERE id = " + std::to_string(id));
  }

  test::TempLibrary lib_;
  test::TempFolder backup_;
  std::vector<std::int64_t> ids_;
  std::int64_t favourites_ = 0;
  HeldLog held_;
  std::int64_t now_ = 1'000'000;
};

TEST_F(ScanAfterEditsTest, EveryEditIsRecordedAsTheWholeScanRecordsIt) {
  Library& lib = lib_.library();
  std::string removed;
  struct Case {
    const char* what;
    std::function<void()> edit;
    // The edit is the program's own and on record, so the scan looks at it alone; none
    // where either road is sound.
    std::optional<bool> on_record;
  };
  const Case cases[] = {
      {"a star", [&] { checked(set_star_and_status(lib, ids_[3], 1, std::nullopt)); }, true},
      {"a star taken away and a status", [&] { checked(set_star_and_status(lib, ids_[0], 0, "finished")); }, true},
      {"a rating", [&] { checked(update_rating(lib, ids_[1], 2)); }, true},
      {"a rating cleared", [&] { checked(update_rating(lib, ids_[0], std::nullopt)); }, true},
      {"a title", [&] { checked(apply_metadata_patch(lib, ids_[2], MetadataPatch{.title = "Walden; or, Life"})); },
       true},
      {"tags",
       [&] {
         checked(apply_metadata_patch(lib, ids_[3], MetadataPatch{.add_tags = {"novel", "prize"}}));
       },
       true},
      {"a series", [&] { checked(set_book_series(lib, ids_[5], std::string("Austen"), 6.0)); }, true},
      {"a reading position",
       [&] { checked(set_book_column(lib, ids_[4], BookColumn::position, R"({"chapter":"c2","progress":0.5})")); },
       true},
      {"a book put in a collection", [&] { checked(add_book_to_collection(lib, favourites_, ids_[4])); }, true},
      {"a book taken out of a collection", [&] { checked(remove_book_from_collection(lib, favourites_, ids_[0])); },
       true},
      {"a new collection", [&] { checked(insert_collection(lib, "Shelf", "shelf")); }, true},
      {"a collection renamed", [&] { checked(rename_collection(lib, favourites_, "Loved", "loved")); }, true},
      {"a series mark",
       [&] {
         checked(write_series_mark(lib, SeriesMark{"Austen", true, ReadingStatus::want_to_read}));
       },
       true},
      {"a new cover", [&] { checked(store_cover(lib, ids_[2], test::png_bytes("new cover"), "png")); }, true},
      {"a book removed to the trash",
       [&] {
         removed = uuid_of(ids_[5]);
         ASSERT_TRUE(*remove_book(lib.conn, ids_[5]));
       },
       true},
      {"two books merged", [&] { checked(merge_duplicate_book(lib.conn, ids_[4], ids_[1])); }, true},
      {"a book imported",
       [&] {
         test::fill_library(lib_, {{"Ulysses", {"James Joyce"}, true}});
       },
       true},
      {"several edits at once",
       [&] {
         checked(update_rating(lib, ids_[2], 5));
         checked(set_star_and_status(lib, ids_[1], 1, std::nullopt));
         checked(add_book_to_collection(lib, favourites_, ids_[3]));
       },
       true},
      // The restore records itself in the change log.
      {"a book restored from the trash", [&] { checked(app::restore_books(lib, {removed}, now_)); }, false},
      {"a star set by another connection",
       [&] {
         auto other = checked(db::Connection::open((lib_ / "kesta.db").string()));
         checked(other.execute("UPDATE books SET starred = 1 WHERE id = ?1", ids_[2]));
       },
       false},
      // Through this connection, so its writes are on record unless it wrote the log.
      {"a restored backup", [&] { checked(test::restore(lib, backup_ / "library.zip")); }, std::nullopt},
  };
  for (const Case& c : cases) {
    c.edit();
    now_ += 1'000;
    std::optional<LocalEdits> edits = checked(held_.own_edits(lib));
    if (c.on_record) {
      EXPECT_EQ(edits.has_value(), *c.on_record) << c.what;
    }
    if (edits) {
      EXPECT_FALSE(edits->empty()) << c.what;
    }
    std::string expected = whole_scan(now_);
    checked(scan_local_changes(lib, now_, held_));
    EXPECT_EQ(scan_state(lib.conn), expected) << c.what;
    EXPECT_FALSE(checked(pending_items(lib, held_)).empty()) << c.what << ": something to send";
    checked(apply_answer(lib, checked(pending_items(lib, held_)), {}, 7, now_, held_));
    EXPECT_TRUE(checked(held_.agrees(lib))) << c.what;
  }
}

// Each row changes a cover file behind the program's back, in a way a watch on the
// covers' folder could miss if it were trusted blindly, then stars a book: the scan after
// the star must record what the whole scan records, the cover included.
TEST_F(ScanAfterEditsTest, ACoverFileChangedOnDiskIsFoundBesideAnEditOnRecord) {
  Library& lib = lib_.library();
  std::vector<std::string> covers;
  {
    auto rows = lib.conn.prepare("SELECT cover_path FROM books WHERE cover_path IS NOT NULL ORDER BY id");
    while (*rows->step()) covers.push_back(*rows->get<std::string>(0));
  }
  ASSERT_GE(covers.size(), 3u);
  auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool cover_sent;  // the cover's new fingerprint travels
  };
  const Case cases[] = {
      {"rewritten in place", [&] { write(lib_ / covers[0], "another image, longer than the first one was"); }, true},
      {"replaced by a rename",
       [&] {
         write(lib_ / "covers" / "incoming.tmp", "an image that took the cover's name");
         fs::rename(lib_ / "covers" / "incoming.tmp", lib_ / covers[1]);
       },
       true},
      // A cover that disappeared is not news for other devices, but the scan still looks.
      {"removed", [&] { fs::remove(lib_ / covers[2]); }, false},
      {"the covers folder replaced by another",
       [&] {
         fs::rename(lib_ / "covers", lib_ / "covers-before");
         fs::copy(lib_ / "covers-before", lib_ / "covers", fs::copy_options::recursive);
         write(lib_ / covers[1], "the image of the folder put in the old one's place");
       },
       true},
      // A link has its changes made elsewhere, where no watch on the covers' folder sees them.
      {"a symbolic link whose target is rewritten",
       [&] {
         write(lib_ / "elsewhere.png", "an image outside the covers folder");
         fs::create_symlink(lib_ / "elsewhere.png", lib_ / covers[2]);
         pass();
         write(lib_ / "elsewhere.png", "the image outside, rewritten at greater length");
       },
       true},
  };
  for (const Case& c : cases) {
    c.change();
    checked(update_rating(lib, ids_[3], static_cast<int>(now_ / 1'000 % 5) + 1));
    now_ += 1'000;
    std::string expected = whole_scan(now_);
    checked(scan_local_changes(lib, now_, held_));
    EXPECT_EQ(scan_state(lib.conn), expected) << c.what;
    std::vector<Item> sent = checked(pending_items(lib, held_));
    std::size_t with_cover = 0;
    for (const Item& item : sent) with_cover += item.fields.contains("cover");
    EXPECT_EQ(with_cover, c.cover_sent ? 1u : 0u) << c.what;
    checked(apply_answer(lib, sent, {}, 7, now_, held_));
  }
}

// The cover files are looked at again only where something may have changed them.
TEST_F(ScanAfterEditsTest, APassAfterOneStarReadsNoCoverFile) {
  Library& lib = lib_.library();
  auto cover_files_read = [&](const std::function<void()>& work) {
    std::uint64_t before = cover_stamps_read();
    work();
    return cover_stamps_read() - before;
  };
  EXPECT_EQ(cover_files_read([&] { pass(); }), 0u) << "a pass with nothing edited";
  checked(set_star_and_status(lib, ids_[3], 1, std::nullopt));
  EXPECT_EQ(cover_files_read([&] { pass(); }), 0u) << "a pass after a star";
  std::string cover = test::text_of(lib, "SELECT cover_path FROM books WHERE cover_path IS NOT NULL");
  std::ofstream(lib_ / cover, std::ios::binary | std::ios::trunc) << "another image, longer than the first one was";
  EXPECT_GT(cover_files_read([&] { pass(); }), 0u) << "a pass after a cover file changed";
}

TEST_F(ScanAfterEditsTest, AnEditWhileARequestTravelsIsRecordedByTheAnswerAsTheWholeScanWould) {
  Library& lib = lib_.library();
  checked(set_star_and_status(lib, ids_[2], 1, std::nullopt));
  now_ += 1'000;
  checked(scan_local_changes(lib, now_, held_));
  std::vector<Item> sent = checked(pending_items(lib, held_));
  ASSERT_EQ(sent.size(), 1u);
  // While the request is away a command edits another book.
  checked(update_rating(lib, ids_[3], 5));
  ASSERT_TRUE(checked(held_.own_edits(lib)).has_value());
  now_ += 1'000;

  run_sql(lib_.conn(), "PRAGMA wal_checkpoint(TRUNCATE)");
  test::TempFolder copy;
  for (const char* entry : {"books", "covers"}) fs::copy(lib_ / entry, copy / entry, fs::copy_options::recursive);
  fs::copy_file(lib_ / "kesta.db", copy / "kesta.db");
  Library other = checked(open_library(copy.path()));
  checked(apply_answer(other, sent, {}, 8, now_));

  checked(apply_answer(lib, sent, {}, 8, now_, held_));
  EXPECT_EQ(scan_state(lib.conn), scan_state(other.conn));
  std::vector<Item> next = checked(pending_items(lib, held_));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].fields.contains("rating"));
}

// SQLite's virtual machine instructions run on the connection while `work` runs: a
// count of the work the database does, the same on every run.
std::int64_t database_work(db::Connection& conn, const std::function<void()>& work) {
  std::int64_t steps = 0;
  sqlite3_progress_handler(
      conn.handle(), 1,
      [](void* counter) {
        ++*static_cast<std::int64_t*>(counter);
        return 0;
      },
      &steps);
  work();
  sqlite3_progress_handler(conn.handle(), 0, nullptr, nullptr);
  return steps;
}

TEST(ScanAfterEditsWork, APassAfterOneStarDoesNotGoOverEveryBook) {
  test::TempLibrary lib;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 2'000; ++i) {
    std::int64_t id = test::insert_book(lib.library(), {.metadata = test::titled("Book " + std::to_string(i), {"A"})});
    test::insert_file(lib.library(), id, {.path = "books/aa/" + std::to_string(i) + ".epub", .size = 10 + i});
    ids.push_back(id);
  }
  HeldLog held;
  std::int64_t now = 1'000;
  // The server takes every batch.
  auto pass = [&] {
    now += 1'000;
    checked(scan_local_changes(lib.library(), now, held));
    for (std::vector<Item> sent; !(sent = checked(pending_items(lib.library(), held))).empty();)
      checked(apply_answer(lib.library(), sent, {}, 1, now, held));
  };
  pass();

  checked(set_star_and_status(lib.library(), ids[7], 1, std::nullopt));
  std::int64_t after_own_star = database_work(lib.conn(), pass);
  {
    auto other = checked(db::Connection::open((lib / "kesta.db").string()));
    checked(other.execute("UPDATE books SET starred = 1 WHERE id = ?1", ids[8]));
  }
  std::int64_t after_other_star = database_work(lib.conn(), pass);
  EXPECT_EQ(test::count(lib.library(), "SELECT COUNT(*) FROM sync_items WHERE dirty <> '[]'"), 0);
  // The whole scan reads every book, file and log row; the pass after the program's own
  // star reads the starred book.
  EXPECT_LT(after_own_star * 8, after_other_star) << after_own_star << " against " << after_other_star;
}

}  // namespace
}  // namespace kesta::sync
