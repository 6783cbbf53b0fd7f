/*
 * Checks where a file dialog opens and which folder is remembered from its answer.
 * dialog_start_folder tries the asked path, then the last folder, then home, and takes the first
 * that exists; answered_folder yields the value that can serve as the last folder next time.
 */
#include "app/platform/dialog_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;

TEST(DialogFolderTest, OpensOnTheAskedFolderElseTheLastElseHome) {
  test::TempFolder root;
  const fs::path home = root / "home";
  const fs::path last = root / "Exports";
  const fs::path asked = root / "Books";
  fs::create_directories(home);
  fs::create_directories(last);
  fs::create_directories(asked);
  // A real file, so that a path to something that exists but is no folder is covered.
  std::ofstream(asked / "old.epub") << "x";

  // Nothing creates root / "gone", so it stands for a deleted folder. new.epub does not exist
  // either, yet its parent does, and that is enough.
  const struct {
    const char* what;
    std::string asked;
    std::optional<fs::path> last;
    fs::path opens;
  } rows[] = {
      {"nothing asked, nothing used yet: home", "", std::nullopt, home},
      {"nothing asked: the last folder used", "", last, last},
      {"a bare file name to save: the last folder used", "Kesta 2026-12-14.zip", last, last},
      {"a bare file name, nothing used yet: home", "Kesta 2026-12-14.zip", std::nullopt, home},
      {"an asked folder wins", asked.string(), last, asked},
      {"a file in an asked folder: its folder", (asked / "new.epub").string(), last, asked},
      {"an existing file: its folder", (asked / "old.epub").string(), last, asked},
      {"an asked folder that is gone: the last folder", (root / "gone" / "x.zip").string(), last, last},
      {"the last folder is gone: home", "", root / "gone", home},
      {"a relative path is not a place: the last folder", "Books/x.zip", last, last},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(dialog_start_folder(row.asked, row.last, home), row.opens) << row.what;
  }
}

TEST(DialogFolderTest, RemembersTheChosenFolderOrTheChosenFilesFolder) {
  // The flag says whether the path is itself a folder. Neither path needs to exist, so the answer
  // comes from the text alone.
  EXPECT_EQ(answered_folder("/home/ann/Exports", true), fs::path("/home/ann/Exports"));
  EXPECT_EQ(answered_folder("/home/ann/Backups/Kesta 2026-12-14.zip", false), fs::path("/home/ann/Backups"));
}

}  // namespace
}  // namespace kesta::platform
