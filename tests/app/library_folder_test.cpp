#include "app/shell/library_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempFolder;
using test::write_file;

// The per-user data folders below a temporary XDG_DATA_HOME.
struct Folders {
  TempFolder temp;
  ScopedEnv env;
  fs::path data_home = temp / "share";
  fs::path new_folder = data_home / "Kesta" / "data";
  fs::path legacy = data_home / "Fennick Works" / "Kesta" / "data";
  fs::path copying = data_home / "Kesta" / "data.copying";

  Folders() {
    env.set("XDG_DATA_HOME", data_home.string()).set("XDG_CACHE_HOME", (temp / "cache").string());
    env.unset("KESTA_LIBRARY");
  }

  void make_legacy_library() {
    write_file(legacy / "kesta.db", "legacy database");
    write_file(legacy / "books" / "ab" / "ab12.epub", "book bytes");
    write_file(legacy / "covers" / "c.jpg", "cover bytes");
  }
};

TEST(LibraryFolder, KestaLibraryWinsAndIsCreated) {
  Folders f;
  f.make_legacy_library();
  fs::path chosen = f.temp / "chosen" / "library";
  f.env.set("KESTA_LIBRARY", chosen.string());
  EXPECT_EQ(choose_library_folder(), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
  // The legacy library is left where it is: no move with KESTA_LIBRARY set.
  EXPECT_FALSE(fs::exists(f.new_folder));
  EXPECT_TRUE(fs::exists(f.legacy / "kesta.db"));
}

TEST(LibraryFolder, EmptyKestaLibraryIsTheUserDataFolder) {
  Folders f;
  f.env.set("KESTA_LIBRARY", "");
  EXPECT_EQ(choose_library_folder(), f.new_folder);
  EXPECT_TRUE(fs::is_directory(f.new_folder));
}

TEST(LibraryFolder, LegacyLibraryIsCopiedIntoTheNewFolder) {
  Folders f;
  f.make_legacy_library();
  // A copy left by an earlier failed move is thrown away first.
  write_file(f.copying / "stale.txt", "left over");
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_library_folder(), f.new_folder);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(f.new_folder / "kesta.db"), "legacy database");
  EXPECT_EQ(read_file(f.new_folder / "books" / "ab" / "ab12.epub"), "book bytes");
  EXPECT_EQ(read_file(f.new_folder / "covers" / "c.jpg"), "cover bytes");
  EXPECT_FALSE(fs::exists(f.new_folder / "stale.txt"));
  EXPECT_FALSE(fs::exists(f.copying));
  // The legacy folder is copied, never changed.
  EXPECT_EQ(read_file(f.legacy / "kesta.db"), "legacy database");
  EXPECT_EQ(read_file(f.legacy / "books" / "ab" / "ab12.epub"), "book bytes");
  // The next start finds kesta.db in the new folder and moves nothing.
  write_file(f.legacy / "kesta.db", "changed later");
  EXPECT_EQ(choose_library_folder(), f.new_folder);
  EXPECT_EQ(read_file(f.new_folder / "kesta.db"), "legacy database");
}

TEST(LibraryFolder, FailedMoveKeepsTheLibraryInTheLegacyFolder) {
  Folders f;
  f.make_legacy_library();
  fs::create_directories(f.new_folder / "books");  // not empty, and without kesta.db
  testing::internal::CaptureStderr();
  EXPECT_EQ(choose_library_folder(), f.legacy);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "the library stays in " + f.legacy.string() + ": Directory not empty (os error 39)\n");
  // The full copy stays in the temporary folder; the new folder is untouched.
  EXPECT_EQ(read_file(f.copying / "kesta.db"), "legacy database");
  EXPECT_EQ(read_file(f.copying / "books" / "ab" / "ab12.epub"), "book bytes");
  EXPECT_FALSE(fs::exists(f.new_folder / "kesta.db"));
}

TEST(LibraryFolder, NoLegacyLibraryMeansANewFolder) {
  Folders f;
  fs::create_directories(f.legacy);  // a legacy folder without kesta.db
  EXPECT_EQ(choose_library_folder(), f.new_folder);
  EXPECT_TRUE(fs::is_directory(f.new_folder));
  EXPECT_FALSE(fs::exists(f.copying));
}

TEST(CopyFolder, LinksAreCopiedAsFilesAndTheFirstErrorEndsTheCopy) {
  TempFolder temp;
  write_file(temp / "source" / "a.txt", "a");
  fs::create_symlink(temp / "source" / "a.txt", temp / "source" / "link.txt");
  auto copied = copy_folder(temp / "source", temp / "target");
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_FALSE(fs::is_symlink(temp / "target" / "link.txt"));
  EXPECT_EQ(read_file(temp / "target" / "link.txt"), "a");
  // A link to a folder is not a folder here: copying it as a file fails.
  fs::create_directories(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", temp / "source" / "folder-link");
  EXPECT_FALSE(copy_folder(temp / "source", temp / "target2").ok());
  EXPECT_FALSE(copy_folder(temp / "missing", temp / "target3").ok());
}

}  // namespace
}  // namespace kesta::app
