// Libraries whose books were stored before the metadata limits: cut once when opened,
// and edits judged by the fields they change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/library.h"
#include "core/store/metadata_limits.h"
#include "core/store/schema.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

using test::TempFolder;
using test::TempLibrary;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Every field an older program let through past its limit; "ż" is two bytes, so the
// title is cut at a character boundary.
Metadata over_long() {
  Metadata m;
  m.title = repeated("\xC5\xBC", 3000);
  m.authors = {repeated("a", 5000), "Short Author"};
  m.description = repeated("d", kMaxDescriptionBytes + 10);
  m.series = repeated("s", kMaxNameBytes + 1);
  for (int i = 0; i < 1001; ++i) m.tags.push_back("t" + std::to_string(i));
  return m;
}

std::string stored_text(const Metadata& metadata) { return *metadata_json(metadata); }

std::string metadata_of(db::Connection& conn, std::string_view uuid) {
  return **conn.query_value<std::string>("SELECT metadata FROM books WHERE uuid = ?1", uuid);
}

TEST(StoredMetadataCut, OpeningALibraryFromBeforeTheLimitsCutsItsBooksOnce) {
  TempFolder folder;
  const std::string small = stored_text(test::titled("Small", {"Author"}));
  const std::string unreadable = "{\"title\":" + repeated("[", 5000);
  {
    // The database as the older program left it: its schema, no step marked done.
    auto conn = db::Connection::open((folder / "kesta.db").string());
    ASSERT_TRUE(create_schema(*conn).ok());
    ASSERT_TRUE(migrate_schema(*conn).ok());
    ASSERT_TRUE(conn->execute("INSERT INTO books (uuid, metadata) VALUES ('long', ?1), ('small', ?2), ('bad', ?3)",
                              stored_text(over_long()), small, unreadable)
                    .ok());
  }
  {
    testing::internal::CaptureStderr();
    auto opened = open_library(folder.path());
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened.ok()) << opened.error().display();

    auto cut = parse_metadata(metadata_of(opened->conn, "long"));
    ASSERT_TRUE(cut.ok()) << cut.error().display();
    EXPECT_EQ(cut->title, repeated("\xC5\xBC", kMaxNameBytes / 2));
    EXPECT_EQ(cut->authors, (std::vector<std::string>{repeated("a", kMaxNameBytes), "Short Author"}));
    EXPECT_EQ(cut->description, repeated("d", kMaxDescriptionBytes));
    EXPECT_EQ(cut->series, repeated("s", kMaxNameBytes));
    EXPECT_EQ(cut->tags.size(), kMaxListEntries);
    EXPECT_EQ(cut->tags.back(), "t999");
    // Books within the limits, and a text the store cannot read, stay byte for byte.
    EXPECT_EQ(metadata_of(opened->conn, "small"), small);
    EXPECT_EQ(metadata_of(opened->conn, "bad"), unreadable);
    // One line for the one book cut, naming it.
    EXPECT_EQ(said, "The book \"" + repeated("\xC5\xBC", 40) +
                        "\" (long): some of its metadata was longer than Kesta keeps and was cut\n");
    // A book written past the limits since (here directly) for the next opening.
    ASSERT_TRUE(
        opened->conn.execute("UPDATE books SET metadata = ?1 WHERE uuid = 'small'", stored_text(over_long())).ok());
  }
  // Done once: a later opening reads no row.
  testing::internal::CaptureStderr();
  auto again = open_library(folder.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(metadata_of(again->conn, "small"), stored_text(over_long()));
}

// A book stored with a title and a description past their limits: each edit is judged
// by the fields it changes.
TEST(StoredMetadataCut, AnEditIsJudgedByTheFieldsItChanges) {
  struct Case {
    const char* what;
    std::function<CoreResult<BookRecord>(Library&, std::int64_t, const Metadata&)> edit;
    std::string answer;  // "ok" or the refusal
  };
  const std::string long_title = repeated("t", kMaxNameBytes + 1);
  const std::string long_description = repeated("d", kMaxDescriptionBytes + 1);
  const Case cases[] = {
      {"a patch of the title alone",
       [](Library& library, std::int64_t id, const Metadata&) {
         MetadataPatch patch;
         patch.title = "New";
         return apply_metadata_patch(library, id, patch);
       },
       "ok"},
      {"a patch of the publisher alone",
       [](Library& library, std::int64_t id, const Metadata&) {
         MetadataPatch patch;
         patch.publisher = "P";
         return apply_metadata_patch(library, id, patch);
       },
       "ok"},
      {"a patch that makes the description longer still",
       [&](Library& library, std::int64_t id, const Metadata&) {
         MetadataPatch patch;
         patch.description = long_description + "more";
         return apply_metadata_patch(library, id, patch);
       },
       "Description must be at most 262144 bytes"},
      {"the whole record with a new title, the rest as stored",
       [](Library& library, std::int64_t id, const Metadata& stored) {
         BookDetails details{stored};
         details.metadata.title = "New";
         return store_book_details(library, id, details);
       },
       "ok"},
      {"the whole record with a new description too long",
       [&](Library& library, std::int64_t id, const Metadata& stored) {
         BookDetails details{stored};
         details.metadata.title = "New";
         details.metadata.description = long_description + "more";
         return store_book_details(library, id, details);
       },
       "Description must be at most 262144 bytes"},
  };
  TempLibrary temp;
  for (const Case& c : cases) {
    Metadata stored = test::titled(long_title, {"A"});
    stored.description = long_description;
    std::int64_t id = test::insert_book(temp.library(), {.metadata = stored});
    auto edited = c.edit(temp.library(), id, stored);
    EXPECT_EQ(edited.ok() ? "ok" : edited.error().display(), c.answer) << c.what;
    if (!edited.ok()) continue;
    auto read = book_by_id(temp.library(), id);
    ASSERT_TRUE(read.ok() && read->has_value()) << c.what;
    EXPECT_EQ((*read)->metadata, edited->metadata) << c.what;
  }
}

}  // namespace
}  // namespace kesta
