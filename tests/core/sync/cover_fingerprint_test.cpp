/*
 * The tests check how a cover's path becomes a digest with an extension, how such a pair becomes a
 * path again, and when the file itself has to be read. A path named by its digest is answered from
 * the name, while another cover is hashed once and kept in the table sync_covers until its file
 * changes. For lists of covers, a CoverLook is held against cover_stamps over the same files, and
 * a read counter tells how much work it saved. The last test is about finding books by uuid and
 * about the text form of JSON objects.
 */
#include "core/sync/cover_fingerprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/crypto/sha256.h"
#include "core/sync/book_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

class SyncCoverFingerprintTest : public ::testing::Test {
 protected:
  Json fingerprint_of(std::string_view stored) {
    auto value = cover_fingerprint(lib_.conn(), lib_.library().folder, stored);
    // This is an EXPECT because gtest's ASSERT works only in functions that return void. The text
    // returned on failure equals neither a fingerprint nor null, so the caller's comparison fails
    // too.
    EXPECT_TRUE(value.ok()) << value.error().display();
    return value.ok() ? *value : Json("<failed>");
  }
  std::int64_t cache_rows() { return test::count(lib_.library(), "SELECT COUNT(*) FROM sync_covers"); }
  static Json print(std::string sha, std::string ext) { return Json{{"ext", ext}, {"sha", sha}}; }

  test::TempLibrary lib_;
};

TEST_F(SyncCoverFingerprintTest, ACoverNamedByItsDigestNeedsNoFile) {
  // No file is written in this test, so a digest in an answer can only come from the name.
  const std::string sha(64, 'c');
  EXPECT_EQ(fingerprint_of("covers/" + sha + ".jpg"), print(sha, "jpg"));
  // The extension is answered in lower case, whatever the stored path has.
  EXPECT_EQ(fingerprint_of("covers/" + sha + ".PNG"), print(sha, "png"));
  // Not a digest: one capital letter, or 63 digits, is hashed like any file (here: none).
  EXPECT_EQ(fingerprint_of("covers/" + std::string(63, 'c') + "C.jpg"), Json(nullptr));
  EXPECT_EQ(fingerprint_of("covers/" + std::string(63, 'c') + ".jpg"), Json(nullptr));
  // Neither an answer taken from the name nor a missing file leaves a row in the cache.
  EXPECT_EQ(cache_rows(), 0);
}

TEST_F(SyncCoverFingerprintTest, HashedOnceThenCachedUntilTheFileChanges) {
  // The name is no digest, so the bytes have to be hashed.
  const std::string stored = "covers/00000000-0000-4000-8000-000000000001-0123456789ab.png";
  test::write_file(lib_ / stored, "first image");
  EXPECT_EQ(fingerprint_of(stored), print(sha256_hex(std::string_view("first image")), "png"));
  EXPECT_EQ(cache_rows(), 1);

  // The unchanged file is not read again: the cached digest is answered.
  ASSERT_TRUE(lib_.conn().execute("UPDATE sync_covers SET sha = 'from-the-cache'").ok());
  // The planted text could not come from hashing, so seeing it proves that the cache answered.
  EXPECT_EQ(fingerprint_of(stored)["sha"], "from-the-cache");

  // The text grows from 11 to 22 bytes, so the file differs in size even if both writes get the
  // same time.
  test::write_file(lib_ / stored, "a second, longer image");
  EXPECT_EQ(fingerprint_of(stored), print(sha256_hex(std::string_view("a second, longer image")), "png"));
  // The new digest took the place of the old one instead of adding a second row.
  EXPECT_EQ(cache_rows(), 1);
}

TEST_F(SyncCoverFingerprintTest, MissingFilesExtensionsAndLibrariesWithoutFolder) {
  EXPECT_EQ(fingerprint_of("covers/gone.jpg"), Json(nullptr));
  EXPECT_EQ(cache_rows(), 0);

  test::write_file(lib_ / "covers/shout.JPG", "x");
  test::write_file(lib_ / "covers/plain", "x");
  EXPECT_EQ(fingerprint_of("covers/shout.JPG")["ext"], "jpg");
  // A cover without an extension gets "bin", so the fingerprint has an extension in any case.
  EXPECT_EQ(fingerprint_of("covers/plain")["ext"], "bin");

  // An absolute path needs no library folder to be found.
  std::string absolute = (lib_ / "covers/plain").string();
  auto without_folder = cover_fingerprint(lib_.conn(), std::nullopt, absolute);
  ASSERT_TRUE(without_folder.ok());
  EXPECT_EQ((*without_folder)["sha"], sha256_hex(std::string_view("x")));
  // A relative path without a folder is taken as it stands, not from the library folder.
  auto relative = cover_fingerprint(lib_.conn(), std::nullopt, "covers/no-such-cover.jpg");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(*relative, Json(nullptr));

  // A folder where the cover should be exists but cannot be read as a file.
  std::filesystem::create_directories(lib_ / "covers/folder.jpg");
  auto unreadable = cover_fingerprint(lib_.conn(), lib_.library().folder, "covers/folder.jpg");
  // A missing cover is answered with null, but one that exists and cannot be read is an error, so
  // the two are not confused.
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().display().starts_with("io error: ")) << unreadable.error().display();
}

TEST(SyncCoverFilePath, OnlyDigestsWithAKnownLowerCaseExtension) {
  const std::string sha(64, 'a');
  struct Case {
    Json cover;
    std::optional<std::string> path;
  };
  // The extension must already be in lower case here, while cover_fingerprint turns PNG into png
  // itself. The digest needs exactly 64 lower-case digits.
  const Case cases[] = {
      {Json{{"sha", sha}, {"ext", "jpg"}}, "covers/" + sha + ".jpg"},
      {Json{{"ext", "webp"}, {"sha", sha}}, "covers/" + sha + ".webp"},
      {Json{{"sha", sha}, {"ext", "JPG"}}, std::nullopt},
      {Json{{"sha", sha}, {"ext", "bmp"}}, std::nullopt},
      {Json{{"sha", std::string(63, 'a')}, {"ext", "png"}}, std::nullopt},
      {Json{{"sha", std::string(64, 'A')}, {"ext", "png"}}, std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cover_file_path(c.cover), c.path) << c.cover.dump();
}

// Each look answers what cover_stamps answers over the files as they stand, reading only
// the files a change may have touched while its watch holds.
TEST(SyncCoverLook, EachLookAnswersTheStampsOfTheFilesAsTheyStand) {
  namespace fs = std::filesystem;
  test::TempFolder temp;
  // The library lies one level below the temporary folder so that a case can rename it as a whole.
  const fs::path root = temp / "library";
  const OptionalFolder folder = root;
  test::write_file(root / "covers/a.jpg", "first");
  test::write_file(root / "covers/b.jpg", "second");
  // Two books may share one cover; a third names a file not there yet.
  const std::vector<std::string> stored = {"covers/a.jpg", "covers/b.jpg", "covers/a.jpg", "covers/c.jpg"};
  // One look serves all the cases and remembers the files between them, so the counts hold only in
  // this order.
  CoverLook look;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::uint64_t files_read;
  };
  // The first look reads once for each of the four names, the repeated and the missing one
  // included. Later a change to a.jpg costs one read although two names share it, and a file
  // outside the list costs none.
  const Case cases[] = {
      {"the first look", [] {}, 4},
      {"nothing changed", [] {}, 0},
      {"a shared cover rewritten", [&] { test::write_file(root / "covers/a.jpg", "first, and longer"); }, 1},
      {"a missing cover written", [&] { test::write_file(root / "covers/c.jpg", "third"); }, 1},
      {"a file beside them written", [&] { test::write_file(root / "covers/other.jpg", "not a cover here"); }, 0},
      {"a cover removed", [&] { fs::remove(root / "covers/b.jpg"); }, 1},
      {"a folder above moved and another put in its place",
       [&] {
         // The copy has the same names at the same path, but it is another folder, so what was
         // known of the old one no longer holds and all four names are read again. The cover b.jpg
         // has to be written anew because the case before removed it.
         fs::rename(root, temp / "moved");
         fs::copy(temp / "moved", root, fs::copy_options::recursive);
         test::write_file(root / "covers/b.jpg", "second, back again");
       },
       4},
      {"nothing changed after that", [] {}, 0},
  };
  for (const Case& c : cases) {
    c.change();
    // The counter runs on through all cases and both calls below raise it. The first case raises
    // it by 8, and taking off the 4 reads of cover_stamps leaves 4 for the look.
    std::uint64_t before = cover_stamps_read();
    EXPECT_EQ(look.stamps(folder, stored), cover_stamps(folder, stored)) << c.what;
    // cover_stamps itself read each file once.
    EXPECT_EQ(cover_stamps_read() - before - stored.size(), c.files_read) << c.what;
  }
}

TEST(SyncBookRows, CoverPathAndJsonObjects) {
  test::TempLibrary lib;
  test::insert_book(lib.library(), {.uuid = "plain", .metadata = test::titled("A")});
  test::insert_book(lib.library(), {.uuid = "covered", .metadata = test::titled("B"), .cover_path = "covers/b.jpg"});
  // A book without a cover is a success holding nothing, while an unknown uuid is an error.
  EXPECT_EQ(*cover_path_by_uuid(lib.conn(), "plain"), std::nullopt);
  EXPECT_EQ(*cover_path_by_uuid(lib.conn(), "covered"), "covers/b.jpg");
  auto missing = cover_path_by_uuid(lib.conn(), "nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "database error: Query returned no rows");
  // Here an unknown uuid is an ordinary answer without a value, unlike in the cover lookup above.
  EXPECT_EQ(*book_id_by_uuid(lib.conn(), "nobody"), std::nullopt);

  EXPECT_EQ(object_text({}), "{}");
  // The round trip sorts the keys at both levels and writes the escape as the letter itself. It
  // keeps 2.0 as it is, so no number is normalized on the way.
  auto members = parse_json_object(R"(  {"b":{"y":1,"x":2.0},"a":"\u00e9"} )");
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(object_text(*members), R"({"a":"é","b":{"x":2.0,"y":1}})");
  for (std::string_view bad : {"[]", "", "\"x\"", "{} {}"}) EXPECT_FALSE(parse_json_object(bad).ok()) << bad;
}

}  // namespace
}  // namespace kesta::sync
