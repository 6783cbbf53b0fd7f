#include "core/files/thumbnail_cache.h"

#include <gtest/gtest.h>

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
      {"another format's header", replaced("kesta-thumbnail 1", "kesta-thumbnail 2")},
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

}  // namespace
}  // namespace kesta
