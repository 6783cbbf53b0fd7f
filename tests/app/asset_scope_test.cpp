#include "app/platform/asset_scope.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

std::string encoded(const fs::path& path) {
  std::string out = "/";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

struct Scope {
  TempFolder temp;
  AssetScope scope;
  fs::path library = temp / "library";

  Scope() {
    write_file(library / "covers" / "a cover.jpg", "jpeg bytes");
    write_file(temp / "outside.png", "secret");
    EXPECT_TRUE(scope.allow(library).ok());
  }

  int status(const std::string& request_path) {
    auto resolved = scope.resolve(request_path);
    return resolved.ok() ? 200 : resolved.error();
  }
};

TEST(AssetScope, ServesFilesInsideTheAllowedFolderOnly) {
  Scope s;
  fs::path cover = s.library / "covers" / "a cover.jpg";
  auto resolved = s.scope.resolve(encoded(cover));
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, fs::canonical(cover));
  SchemeResponse response = s.scope.serve(SchemeRequest{"", encoded(cover), "GET"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "jpeg bytes");
  EXPECT_EQ(response.content_type, "image/jpeg");
  // A path written plainly after the host is read the same way.
  EXPECT_EQ(s.status(cover.string()), 200);
}

TEST(AssetScope, RefusesWhatLiesOutsideAfterCanonicalising) {
  Scope s;
  fs::create_symlink(s.temp / "outside.png", s.library / "covers" / "link.png");
  fs::create_directory_symlink(s.temp.path(), s.library / "up");
  fs::create_directories(s.temp / "library-other");
  write_file(s.temp / "library-other" / "x.png", "x");
  struct Case {
    fs::path path;
    int status;
  };
  const Case cases[] = {
      {s.temp / "outside.png", 403},
      {s.library / "covers" / ".." / ".." / "outside.png", 403},
      {s.library / "covers" / "link.png", 403},   // a link inside that leads out
      {s.library / "up" / "outside.png", 403},    // a folder link that leads out
      {s.temp / "library-other" / "x.png", 403},  // a sibling whose name starts alike
      {s.library / "covers" / "missing.jpg", 404},
      {s.library / "covers", 404},          // a folder is no file
      {s.temp / "missing" / "x.png", 403},  // outside, even when missing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.status(encoded(c.path)), c.status) << c.path;
    SchemeResponse response = s.scope.serve(SchemeRequest{"", encoded(c.path), "GET"});
    EXPECT_EQ(response.status, c.status);
    EXPECT_NE(response.body, "secret");
  }
}

// The program allows the covers folder only: the rest of the library stays unserved,
// and inside the folder only images are.
TEST(AssetScope, ACoversScopeServesImagesOfThatFolderOnly) {
  TempFolder temp;
  fs::path library = temp / "library";
  write_file(library / "kesta.db", "SQLite format 3");
  write_file(library / "stray.png", "png at the top");
  write_file(library / "books" / "ab" / "abcd.epub", "epub bytes");
  write_file(library / "covers" / "uuid.png", "png bytes");
  write_file(library / "covers" / "notes.txt", "not a cover");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(library / "covers").ok());
  struct Case {
    fs::path path;
    int status;
  };
  const Case cases[] = {
      {library / "covers" / "uuid.png", 200},
      {library / "kesta.db", 403},
      {library / "stray.png", 403},
      {library / "books" / "ab" / "abcd.epub", 403},
      {library / "covers" / ".." / "kesta.db", 403},
      {library / "covers" / "notes.txt", 403},  // inside, but not an image
  };
  for (const Case& c : cases) {
    SchemeResponse response = scope.serve(SchemeRequest{"", encoded(c.path), "GET"});
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(response.body, "png bytes");
      EXPECT_EQ(response.headers,
                (std::vector<std::pair<std::string, std::string>>{{"X-Content-Type-Options", "nosniff"}}));
    }
  }
}

TEST(AssetScope, MalformedPathsAreBadRequests) {
  Scope s;
  EXPECT_EQ(s.status("/%2F"), 403);
  EXPECT_EQ(s.status("/%2Ftmp%2Gx"), 400);
  EXPECT_EQ(s.status("/%2Ftmp%2"), 400);
  EXPECT_EQ(s.status("/%2Ftmp%00x"), 400);
  EXPECT_EQ(s.status("/"), 400);
}

TEST(AssetScope, NothingIsServedBeforeAFolderIsAllowed) {
  TempFolder temp;
  write_file(temp / "a.png", "a");
  AssetScope scope;
  EXPECT_EQ(scope.resolve(encoded(temp / "a.png")).error(), 403);
  // A folder allowed through a link, or before it exists, still covers its files.
  fs::create_directory_symlink(temp.path(), temp / "via-link");
  ASSERT_TRUE(scope.allow(temp / "via-link" / "later").ok());
  write_file(temp / "later" / "b.png", "b");
  EXPECT_TRUE(scope.resolve(encoded(temp / "later" / "b.png")).ok());
  EXPECT_EQ(scope.resolve(encoded(temp / "a.png")).error(), 403);
}

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b%C3%A9"), "/home/a b\xC3\xA9");
  EXPECT_EQ(percent_decode("plain"), "plain");
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%00"), std::nullopt);
}

}  // namespace
}  // namespace kesta::platform
