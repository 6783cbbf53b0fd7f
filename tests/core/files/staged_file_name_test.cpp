// The names StagedFile gives its temporary files are the names the leftover sweep
// recognises: a writer killed mid-write leaves a file the next library opening removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files/replace_file.h"
#include "core/files/staged_file.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

TEST(StagedFileName, EveryTemporaryFileIsRecognisedAndSweptWhileItsDestinationStays) {
  test::TempFolder temp;
  const std::vector<std::string> destinations = {
      "book.epub", ".hidden", "no extension", "Zażółć gęślą jaźń.epub", "a.b.c.tmp-", "x",
  };
  test::write_file(temp / "kept.epub", "kept");
  fs::create_directories(temp / "books");
  std::vector<StagedFile> open;
  for (const std::string& destination : destinations) {
    auto staged = StagedFile::create(temp / "books" / destination);
    ASSERT_TRUE(staged.ok()) << destination;
    ASSERT_TRUE(staged->write_all("cut sh").ok());
    const std::string name = staged->path().filename().string();
    EXPECT_TRUE(is_staged_temp_name(name)) << destination << " staged as " << name;
    EXPECT_FALSE(is_staged_temp_name(destination)) << destination;
    open.push_back(std::move(staged).value());
  }
  // The writers are still at work, as when the program was killed: the sweep finds
  // every temporary file by its name alone.
  remove_leftover_temp_files(temp.path());
  for (const StagedFile& staged : open) EXPECT_FALSE(fs::exists(staged.path())) << staged.path();
  EXPECT_TRUE(fs::exists(temp / "kept.epub"));
}

}  // namespace
}  // namespace kesta
