#include "core/files/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/crypto/sha256.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;

struct Kept {
  TempFolder temp;
  ThumbnailCache cache{temp / "thumbnails"};
  std::string cover = sha256_hex(std::string_view("cover bytes"));
  Thumbnail small{"\xff\xd8 small jpeg \xff\xd9", "image/jpeg"};
};

TEST(ThumbnailCache, KeepsAndFindsByCoverAndWidth) {
  Kept k;
  EXPECT_FALSE(k.cache.find(k.cover, 192));  // nothing kept yet; the folder is missing
  ASSERT_TRUE(k.cache.keep(k.cover, 192, k.small).ok());
  EXPECT_EQ(k.cache.path_of(k.cover, 192), k.temp / "thumbnails" / (k.cover + "-192.thumb"));
  std::optional<Thumbnail> found = k.cache.find(k.cover, 192);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bytes, k.small.bytes);
  EXPECT_EQ(found->mime, "image/jpeg");
  // Another width or another cover's content is another copy.
  EXPECT_FALSE(k.cache.find(k.cover, 128));
  std::string changed = sha256_hex(std::string_view("cover bytes, changed"));
  EXPECT_FALSE(k.cache.find(changed, 192));
  ASSERT_TRUE(k.cache.keep(changed, 192, Thumbnail{"png bytes", "image/png"}).ok());
  EXPECT_EQ(k.cache.find(changed, 192)->bytes, "png bytes");
  EXPECT_EQ(k.cache.find(k.cover, 192)->bytes, k.small.bytes);
  // Written through a temporary file: nothing else is left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(k.temp / "thumbnails")) ++files;
  EXPECT_EQ(files, 2u);
}

TEST(ThumbnailCache, AWrongOrDamagedCopyIsNeverFound) {
  Kept k;
  ASSERT_TRUE(k.cache.keep(k.cover, 192, k.small).ok());
  const fs::path path = k.cache.path_of(k.cover, 192);
  const std::string whole = read_file(path);
  std::string other = sha256_hex(std::string_view("another cover"));
  ASSERT_TRUE(k.cache.keep(other, 192, Thumbnail{"another image", "image/jpeg"}).ok());
  const std::string others = read_file(k.cache.path_of(other, 192));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut short", whole.substr(0, whole.size() - 3)},
      {"cut inside the header", whole.substr(0, 40)},
      {"one byte of the image changed", whole.substr(0, whole.size() - 2) + "X" + whole.substr(whole.size() - 1)},
      {"another cover's copy under this name", others},
      {"made at another width", replaced("width 192", "width 128")},
      {"a type that is no image", replaced("type image/jpeg", "type text/html")},
      {"another format's header", replaced("kesta-thumbnail 2", "kesta-thumbnail 3")},
      {"an older format's copy (a card's picture then fitted its width only)",
       replaced("kesta-thumbnail 2", "kesta-thumbnail 1")},
      {"no image after the header", whole.substr(0, whole.find("\n\n") + 2)},
      {"the image alone, no header", k.small.bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.bytes);
    EXPECT_FALSE(k.cache.find(k.cover, 192));
    // Made again, it is found again.
    ASSERT_TRUE(k.cache.keep(k.cover, 192, k.small).ok());
    EXPECT_EQ(k.cache.find(k.cover, 192)->bytes, k.small.bytes);
  }
}

// A cover no picture could be made of is remembered by its content and by the drawing
// child that tried; another content, another child, or a marker that names another cover
// is not; the copies no cover names go with their markers.
TEST(ThumbnailCache, RemembersACoverThatCouldNotBeDrawn) {
  Kept k;
  const std::string other = sha256_hex(std::string_view("other cover"));
  EXPECT_FALSE(k.cache.unshowable(k.cover, "maker 1"));
  ASSERT_TRUE(k.cache.remember_unshowable(k.cover, "maker 1", "blank").ok());
  ASSERT_TRUE(k.cache.unshowable(k.cover, "maker 1"));
  EXPECT_EQ(k.cache.unshowable(k.cover, "maker 1")->reason, "blank");
  EXPECT_FALSE(k.cache.unshowable(k.cover, "maker 2"));
  EXPECT_FALSE(k.cache.unshowable(other, "maker 1"));
  EXPECT_FALSE(k.cache.find(k.cover, 192));
  // A marker copied under another cover's name names its own cover inside.
  fs::copy_file(k.temp / "thumbnails" / (k.cover + ".unshowable"), k.temp / "thumbnails" / (other + ".unshowable"));
  EXPECT_FALSE(k.cache.unshowable(other, "maker 1"));
  EXPECT_FALSE(k.cache.remember_unshowable("not a digest", "maker 1", "blank").ok());
  EXPECT_FALSE(k.cache.remember_unshowable(k.cover, "two\nlines", "blank").ok());
  EXPECT_FALSE(k.cache.remember_unshowable(k.cover, "maker 1", "two\nlines").ok());
  EXPECT_FALSE(k.cache.remember_unshowable(k.cover, "maker 1", "").ok());
  // Removing what no cover names takes the markers too.
  EXPECT_EQ(k.cache.remove_unnamed([&](std::string_view sha) { return sha == k.cover; },
                                   std::chrono::system_clock::now() + std::chrono::hours(1)),
            1u);
  EXPECT_TRUE(k.cache.unshowable(k.cover, "maker 1"));
  EXPECT_FALSE(fs::exists(k.temp / "thumbnails" / (other + ".unshowable")));
}

// A marker of an older Kesta names no reason: it is still believed, with an empty reason;
// one with anything after its reason line is not.
TEST(ThumbnailCache, ReadsAMarkerWithoutAReasonAsItIs) {
  Kept k;
  const fs::path marker = k.temp / "thumbnails" / (k.cover + ".unshowable");
  fs::create_directories(marker.parent_path());
  write_file(marker, "kesta-unshowable 1\nsource " + k.cover + "\nmaker maker 1\n");
  ASSERT_TRUE(k.cache.unshowable(k.cover, "maker 1"));
  EXPECT_EQ(k.cache.unshowable(k.cover, "maker 1")->reason, "");
  write_file(marker, "kesta-unshowable 1\nsource " + k.cover + "\nmaker maker 1\nreason blank\nmore\n");
  EXPECT_FALSE(k.cache.unshowable(k.cover, "maker 1"));
}

TEST(ThumbnailCache, OnlyADigestAndAWidthNameAFile) {
  Kept k;
  for (const std::string& key :
       {std::string("../../kesta.db"), k.cover.substr(1), std::string(64, 'G'), std::string("/") + k.cover.substr(1)}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(k.cache.keep(key, 192, k.small).ok());
    EXPECT_FALSE(k.cache.find(key, 192));
  }
  EXPECT_FALSE(k.cache.keep(k.cover, 0, k.small).ok());
  EXPECT_FALSE(k.cache.keep(k.cover, -64, k.small).ok());
  EXPECT_FALSE(fs::exists(k.temp / "thumbnails"));
}

TEST(ThumbnailCache, AnUnwritableFolderFailsTheKeepingOnly) {
  Kept k;
  write_file(k.temp / "thumbnails", "a file where the folder should be");
  EXPECT_FALSE(k.cache.keep(k.cover, 192, k.small).ok());
  EXPECT_FALSE(k.cache.find(k.cover, 192));
}

// A link put in place of the folder or of a kept file while the program runs leads
// nowhere: nothing is written or read through it.
TEST(ThumbnailCache, LinksPlantedInTheFolderAreNotFollowed) {
  Kept k;
  fs::path outside = k.temp / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, k.temp / "thumbnails");
  EXPECT_FALSE(k.cache.keep(k.cover, 192, k.small).ok());
  EXPECT_TRUE(fs::is_empty(outside));
  // A well-made copy outside is not found through the link either.
  Kept real;
  ASSERT_TRUE(real.cache.keep(real.cover, 192, real.small).ok());
  fs::copy_file(real.cache.path_of(real.cover, 192), outside / real.cache.path_of(real.cover, 192).filename());
  EXPECT_FALSE(k.cache.find(k.cover, 192));

  // A dangling link to a folder that does not exist yet is not made into one.
  fs::remove(k.temp / "thumbnails");
  fs::create_symlink(outside / "made", k.temp / "thumbnails");
  EXPECT_FALSE(k.cache.keep(k.cover, 192, k.small).ok());
  EXPECT_FALSE(fs::exists(outside / "made"));

  // A link in place of one kept file: the file is not read, and keeping replaces the
  // link itself, never writing at its target.
  fs::remove(k.temp / "thumbnails");
  fs::create_directories(k.temp / "thumbnails");
  fs::path target = outside / "target.thumb";
  write_file(target, "outside");
  fs::create_symlink(target, k.cache.path_of(k.cover, 192));
  EXPECT_FALSE(k.cache.find(k.cover, 192));
  ASSERT_TRUE(k.cache.keep(k.cover, 192, k.small).ok());
  EXPECT_EQ(read_file(target), "outside");
  EXPECT_FALSE(fs::is_symlink(k.cache.path_of(k.cover, 192)));
  EXPECT_EQ(k.cache.find(k.cover, 192)->bytes, k.small.bytes);
}

}  // namespace
}  // namespace kesta
