#include "app/platform/asset_scope.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <zlib.h>

#include <filesystem>

#include "app/picture/picture_maker.h"
#include "app/picture/testing.h"
#include "core/crypto/sha256.h"
#include "core/files/image_kind.h"
#include "core/files/thumbnail_cache.h"
#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using picture::kPictureMaker;
using picture::pictures_started;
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

  std::string jpeg = test::drawn_image("-size 60x90 xc:red", "jpg");

  Scope() {
    write_file(library / "covers" / "a cover.jpg", jpeg);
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
  EXPECT_EQ(response.content_type, "image/jpeg");
  // A picture made from the file, never the file itself.
  EXPECT_NE(response.body, s.jpeg);
  EXPECT_EQ(test::identify_image(response.body).width, 60);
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
  const std::string png = test::drawn_image("-size 60x90 xc:none -fill red -draw 'circle 30,45 30,10'", "png");
  write_file(library / "covers" / "uuid.png", png);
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
      EXPECT_EQ(response.content_type, "image/png");
      EXPECT_NE(response.body, png);
      EXPECT_EQ(test::identify_image(response.body).height, 90);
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

// A card's cover: the library's covers folder with its thumbnail folder beside it.
struct Thumbnails {
  TempFolder temp;
  fs::path library = temp / "library";
  fs::path covers = library / "covers";
  fs::path kept = library / "thumbnails";
  std::string cover = test::drawn_image("-size 1200x1800 gradient:navy-gold", "jpg");
  AssetScope scope;

  Thumbnails() {
    write_file(covers / "uuid.jpg", cover);
    write_file(library / "kesta.db", "SQLite format 3");
    write_file(temp / "outside.jpg", cover);
    EXPECT_TRUE(scope.allow(covers, kept).ok());
  }

  SchemeResponse get(const fs::path& path, std::string_view query) const {
    std::string address = encoded(path);
    std::string uri = "asset://localhost" + address + (query.empty() ? "" : "?") + std::string(query);
    return scope.serve(SchemeRequest{uri, address, "GET"});
  }

  std::vector<fs::path> kept_files() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(kept, error); !error && it != fs::directory_iterator(); it.increment(error))
      files.push_back(it->path());
    return files;
  }
};

TEST(AssetScope, ACardsCoverIsServedScaledAndKept) {
  Thumbnails t;
  SchemeResponse response = t.get(t.covers / "uuid.jpg", "width=192");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.content_type, "image/jpeg");
  test::ImageFacts facts = test::identify_image(response.body);
  EXPECT_TRUE(facts.read);
  EXPECT_EQ(facts.width, 192);
  EXPECT_EQ(facts.height, 288);
  EXPECT_LT(response.body.size(), t.cover.size());
  // Kept under the cover's content and the width; asked again, the kept copy is served.
  fs::path copy = t.kept / (sha256_hex(t.cover) + "-192.thumb");
  EXPECT_EQ(t.kept_files(), std::vector<fs::path>{copy});
  ThumbnailCache cache(t.kept);
  ASSERT_TRUE(cache.keep(sha256_hex(t.cover), 192, Thumbnail{"the kept copy", "image/jpeg"}).ok());
  EXPECT_EQ(t.get(t.covers / "uuid.jpg", "width=192").body, "the kept copy");
  // A damaged copy is made again, never served.
  std::string kept = test::read_file(copy);
  write_file(copy, kept.substr(0, kept.size() - 4));
  SchemeResponse again = t.get(t.covers / "uuid.jpg", "width=192");
  EXPECT_EQ(test::identify_image(again.body).width, 192);
  EXPECT_TRUE(cache.find(sha256_hex(t.cover), 192));
  // A changed cover under the same name is a new copy; the full cover is a picture made
  // from the file (kept too), not the file.
  std::string changed = test::drawn_image("-size 600x900 gradient:red-blue", "jpg");
  write_file(t.covers / "uuid.jpg", changed);
  EXPECT_EQ(test::identify_image(t.get(t.covers / "uuid.jpg", "width=128").body).height, 192);
  EXPECT_TRUE(fs::exists(t.kept / (sha256_hex(changed) + "-128.thumb")));
  SchemeResponse full = t.get(t.covers / "uuid.jpg", "");
  EXPECT_EQ(full.content_type, "image/jpeg");
  EXPECT_NE(full.body, changed);
  EXPECT_EQ(test::identify_image(full.body).height, 900);
  EXPECT_TRUE(fs::exists(t.kept / (sha256_hex(changed) + "-2048.thumb")));
}

// The full size is bounded: a large cover is served at most 2,048 pixels on its longer
// side.
TEST(AssetScope, AFullCoverIsBounded) {
  Thumbnails t;
  write_file(t.covers / "wide.png", test::drawn_image("-size 4000x3000 xc:blue", "png"));
  SchemeResponse full = t.get(t.covers / "wide.png", "");
  ASSERT_EQ(full.status, 200) << full.body;
  test::ImageFacts facts = test::identify_image(full.body);
  EXPECT_EQ(facts.width, 2048);
  EXPECT_EQ(facts.height, 1536);
}

TEST(AssetScope, AWidthOpensNoOtherPath) {
  Thumbnails t;
  write_file(t.covers / "notes.txt", "not a cover");
  struct Case {
    const char* what;
    fs::path path;
    std::string query;
    int status;
  };
  const Case cases[] = {
      {"outside the folder", t.temp / "outside.jpg", "width=192", 403},
      {"up and out", t.covers / ".." / "kesta.db", "width=192", 403},
      {"the thumbnail folder itself", t.kept / "x.thumb", "width=192", 403},
      {"inside, but no image", t.covers / "notes.txt", "width=192", 403},
      {"missing", t.covers / "missing.jpg", "width=192", 404},
      {"a path in the width", t.covers / "uuid.jpg", "width=../../kesta.db", 400},
      {"an escaped path in the width", t.covers / "uuid.jpg", "width=192%2F..%2F..%2Fkesta.db", 400},
      {"a second parameter", t.covers / "uuid.jpg", "width=192&path=/etc/passwd", 400},
      {"another parameter", t.covers / "uuid.jpg", "size=192", 400},
      {"an empty query", t.covers / "uuid.jpg", "width=", 400},
      {"no width at all after the mark", t.covers / "uuid.jpg", "?", 400},
      {"a width off the steps", t.covers / "uuid.jpg", "width=150", 400},
      {"a width over the largest", t.covers / "uuid.jpg", "width=576", 400},
      {"a width of nothing", t.covers / "uuid.jpg", "width=0", 400},
      {"a negative width", t.covers / "uuid.jpg", "width=-64", 400},
      {"a signed width", t.covers / "uuid.jpg", "width=+64", 400},
      {"a leading zero", t.covers / "uuid.jpg", "width=0192", 400},
      {"a width in another notation", t.covers / "uuid.jpg", "width=1.92e2", 400},
      {"a width with a space", t.covers / "uuid.jpg", "width=192%20", 400},
      {"a huge width", t.covers / "uuid.jpg", "width=99999999999999999999", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchemeResponse response = t.get(c.path, c.query);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(t.kept_files().empty());
  // Each allowed width is served.
  for (int width = 64; width <= 512; width += 64) {
    SCOPED_TRACE(width);
    SchemeResponse response = t.get(t.covers / "uuid.jpg", "width=" + std::to_string(width));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(test::identify_image(response.body).width, width);
  }
}

// What no picture can be made of is refused, never served as it is: the page shows its
// typeset cover.
TEST(AssetScope, WhatNoPictureCanBeMadeOfIsRefused) {
  Thumbnails t;
  std::string png = test::drawn_image("-size 60x90 xc:green", "png");
  // The header of a PNG claiming 23,000 by 23,000 pixels, its checksum made again.
  std::string huge = png.substr(0, 16) + std::string("\x00\x00\x59\xd8\x00\x00\x59\xd8", 8) + png.substr(24);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  write_file(t.covers / "damaged.jpg", t.cover.substr(0, 300));
  write_file(t.covers / "huge.png", huge);
  write_file(t.covers / "text.gif", "not a picture at all");
  // Larger than any cover the library keeps: not even read.
  std::string heavy = t.cover;
  heavy.resize(kMaxCoverBytes + 1, '\0');
  write_file(t.covers / "heavy.jpg", heavy);
  for (const char* name : {"damaged.jpg", "huge.png", "text.gif", "heavy.jpg"}) {
    for (const char* query : {"", "width=192"}) {
      SCOPED_TRACE(std::string(name) + " " + query);
      SchemeResponse response = t.get(t.covers / name, query);
      EXPECT_EQ(response.status, 422);
      EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(response.body, "the cover cannot be shown");
    }
  }
  // No picture is kept; each cover read and refused is remembered by its content.
  std::vector<fs::path> remembered;
  for (const char* name : {"damaged.jpg", "huge.png", "text.gif"})
    remembered.push_back(t.kept / (sha256_hex(test::read_file(t.covers / name)) + ".unshowable"));
  std::vector<fs::path> kept = t.kept_files();
  std::sort(kept.begin(), kept.end());
  std::sort(remembered.begin(), remembered.end());
  EXPECT_EQ(kept, remembered);
  for (const fs::path& each : remembered) fs::remove(each);
  // A folder allowed without a thumbnail folder serves pictures all the same, keeping none.
  AssetScope unkept;
  ASSERT_TRUE(unkept.allow(t.covers).ok());
  std::string address = encoded(t.covers / "uuid.jpg");
  SchemeResponse response = unkept.serve(SchemeRequest{"asset://localhost" + address + "?width=192", address, "GET"});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(test::identify_image(response.body).width, 192);
  EXPECT_EQ(unkept.serve(SchemeRequest{"asset://localhost" + address + "?width=7", address, "GET"}).status, 400);
  EXPECT_TRUE(t.kept_files().empty());
}

// A drawing is drawn into pixels by a bounded child and served as a picture, whatever its
// document type declares; a bomb ends in its child and is refused, and is not drawn
// again for the rest of the run. No answer is ever an SVG.
TEST(AssetScope, ADrawingIsServedAsPixelsAndABombAsNothing) {
  Thumbnails t;
  write_file(t.covers / "illustrator.svg", test::illustrator_svg());
  write_file(t.covers / "latin2.svg", test::latin2_svg());
  write_file(t.covers / "laughs.svg", test::entity_bomb_svg());
  write_file(t.covers / "uses.svg", test::use_bomb_svg());
  for (const char* query : {"", "width=192"}) {
    SCOPED_TRACE(query);
    for (const char* name : {"illustrator.svg", "latin2.svg"}) {
      SchemeResponse drawn = t.get(t.covers / name, query);
      EXPECT_EQ(drawn.status, 200) << name << ": " << drawn.body;
      test::ImageFacts facts = test::identify_image(drawn.body);
      EXPECT_EQ(drawn.content_type, facts.format == "PNG" ? "image/png" : "image/jpeg");
      EXPECT_TRUE(facts.format == "PNG" || facts.format == "JPEG") << facts.format;
      EXPECT_EQ(facts.width, *query == '\0' ? 1366 : 192);  // librsvg rounds a side up
    }
    for (const char* name : {"laughs.svg", "uses.svg"}) {
      SchemeResponse refused = t.get(t.covers / name, query);
      EXPECT_EQ(refused.status, 422) << name;
      EXPECT_NE(refused.content_type, "image/svg+xml");
    }
  }
  // The two drawings at the two sizes are kept; of the bombs, only that they are bombs.
  std::size_t copies = 0;
  std::size_t markers = 0;
  for (const fs::path& each : t.kept_files()) {
    copies += each.extension() == ".thumb";
    markers += each.extension() == ".unshowable";
  }
  EXPECT_EQ(copies, 4u);
  EXPECT_LE(markers, 2u);  // none for a bomb a busy machine could not draw in time
}

// A cover no picture could be made of is remembered beside the kept copies: the next
// start (a new scope over the same library) answers it at once and starts no child; the
// cover changed is another content and is tried again; a marker made by another drawing
// child is not believed.
TEST(AssetScope, ACoverThatCouldNotBeDrawnIsRememberedAcrossStarts) {
  Thumbnails t;
  const std::string damaged = t.cover.substr(0, 300);
  write_file(t.covers / "damaged.jpg", damaged);
  const std::uint64_t before = pictures_started();
  EXPECT_EQ(t.get(t.covers / "damaged.jpg", "width=192").status, 422);
  EXPECT_EQ(pictures_started(), before + 1);
  const fs::path marker = t.kept / (sha256_hex(damaged) + ".unshowable");
  ASSERT_TRUE(fs::exists(marker));
  for (const char* query : {"width=192", "width=64", ""}) {
    SCOPED_TRACE(query);
    AssetScope next_start;
    ASSERT_TRUE(next_start.allow(t.covers, t.kept).ok());
    std::string address = encoded(t.covers / "damaged.jpg");
    std::string uri = "asset://localhost" + address + (*query == '\0' ? "" : "?") + query;
    EXPECT_EQ(next_start.serve(SchemeRequest{uri, address, "GET"}).status, 422);
    EXPECT_EQ(pictures_started(), before + 1);
  }
  // Made by another child's maker: tried again, and remembered anew.
  write_file(marker, "kesta-unshowable 1\nsource " + sha256_hex(damaged) + "\nmaker kesta-picture 0\n");
  {
    AssetScope next_start;
    ASSERT_TRUE(next_start.allow(t.covers, t.kept).ok());
    std::string address = encoded(t.covers / "damaged.jpg");
    EXPECT_EQ(next_start.serve(SchemeRequest{"asset://localhost" + address + "?width=192", address, "GET"}).status,
              422);
    EXPECT_EQ(pictures_started(), before + 2);
    EXPECT_TRUE(ThumbnailCache(t.kept).unshowable(sha256_hex(damaged), kPictureMaker));
  }
  // The cover mended: another content, drawn.
  write_file(t.covers / "damaged.jpg", t.cover);
  EXPECT_EQ(t.get(t.covers / "damaged.jpg", "width=192").status, 200);
  EXPECT_EQ(pictures_started(), before + 3);
}

// The line a later start writes for a remembered cover gives the reason the child gave when
// it failed, read from the marker; a marker written before reasons were kept is read as it
// is and its line claims no reason it does not know.
TEST(AssetScope, ARememberedCoverKeepsItsReasonAcrossStarts) {
  Thumbnails t;
  struct Case {
    const char* what;
    std::string bytes;
    const char* word;    // the marker's reason line, as the first start writes it
    const char* reason;  // what the next start's line says
  };
  const Case cases[] = {
      {"a cover that shows nothing", test::drawn_image("-size 1x1 xc:white", "png"), "blank",
       "it shows nothing: it is transparent or a few pixels a side"},
      {"a damaged cover", t.cover.substr(0, 300), "damaged", "it is damaged or cut short"},
  };
  auto next_start_line = [&](const fs::path& cover) {
    AssetScope next_start;
    EXPECT_TRUE(next_start.allow(t.covers, t.kept).ok());
    std::string address = encoded(cover);
    testing::internal::CaptureStderr();
    const int status =
        next_start.serve(SchemeRequest{"asset://localhost" + address + "?width=192", address, "GET"}).status;
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 422);
    return line;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path cover = t.covers / (std::string(c.word) + ".png");
    write_file(cover, c.bytes);
    EXPECT_EQ(t.get(cover, "width=192").status, 422);
    const fs::path marker = t.kept / (sha256_hex(c.bytes) + ".unshowable");
    EXPECT_NE(test::read_file(marker).find(std::string("\nreason ") + c.word + "\n"), std::string::npos);
    const std::uint64_t before = pictures_started();
    const std::string line = next_start_line(cover);
    EXPECT_EQ(pictures_started(), before);
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(line.find("within its bounds"), std::string::npos) << line;
  }
  // A marker of an older Kesta, without a reason: still believed, and told as what it is.
  const std::string old = test::drawn_image("-size 2x3 xc:none", "png");
  write_file(t.covers / "old.png", old);
  write_file(t.kept / (sha256_hex(old) + ".unshowable"),
             "kesta-unshowable 1\nsource " + sha256_hex(old) + "\nmaker " + std::string(kPictureMaker) + "\n");
  const std::uint64_t before = pictures_started();
  const std::string line = next_start_line(t.covers / "old.png");
  EXPECT_EQ(pictures_started(), before);
  EXPECT_NE(line.find("an earlier start found that no picture can be made of it"), std::string::npos) << line;
}

// Busy loops, one for each processor this process may run on (which they inherit), at the
// drawing child's own priority: a machine whose every processor is taken. They end with
// the object.
class BusyLoops {
 public:
  BusyLoops() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int count = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 8;
    for (int i = 0; i < count; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setpriority(PRIO_PROCESS, 0, std::min(::getpriority(PRIO_PROCESS, 0) + 10, 19));
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid > 0) loops_.push_back(pid);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  ~BusyLoops() { stop(); }
  void stop() {
    for (pid_t pid : loops_) ::kill(pid, SIGKILL);
    for (pid_t pid : loops_) ::waitpid(pid, nullptr, 0);
    loops_.clear();
  }

 private:
  std::vector<pid_t> loops_;
};

// A good cover whose child runs out of processor time because every processor is busy is
// not the cover's fault: nothing is remembered beside the copies, it is not tried again at
// every view while the machine stays busy, and the next start on a quieter machine shows it.
// (The CPU bound is lowered to one second, which the cover needs on a quiet machine too;
// it is the busy machine that must not be taken for the cover.)
TEST(AssetScope, ABusyMachineMarksNoGoodCover) {
  Thumbnails t;
  // A valid JPEG of 900 scans over 4000 by 4000 pixels: seconds of one processor.
  write_file(t.covers / "slow.jpg", test::hostile_cover("repeated_scans 900 4000"));
  const std::uint64_t before = pictures_started();
  {
    test::ScopedEnv lowered;
    lowered.set("KESTA_PICTURE_CPU_SECONDS", "1");
    BusyLoops busy;
    EXPECT_EQ(t.get(t.covers / "slow.jpg", "width=192").status, 422);
    EXPECT_EQ(pictures_started(), before + 1);
    // Asked again at once: answered without a child while the machine is given a pause.
    EXPECT_EQ(t.get(t.covers / "slow.jpg", "width=192").status, 422);
    EXPECT_EQ(pictures_started(), before + 1);
  }
  for (const fs::path& each : t.kept_files()) EXPECT_NE(each.extension(), ".unshowable") << each;
  EXPECT_FALSE(ThumbnailCache(t.kept).unshowable(sha256_hex(test::read_file(t.covers / "slow.jpg")), kPictureMaker));
  AssetScope next_start;
  ASSERT_TRUE(next_start.allow(t.covers, t.kept).ok());
  std::string address = encoded(t.covers / "slow.jpg");
  SchemeResponse shown = next_start.serve(SchemeRequest{"asset://localhost" + address + "?width=192", address, "GET"});
  EXPECT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(test::identify_image(shown.body).height, 288);  // a square cover fills the card's box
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
