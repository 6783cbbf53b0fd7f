// Replacing a destination with a finished file: a regular file or a missing name takes
// it, and anything else standing there (a FIFO, a socket, a device, a folder, a link)
// is left as it is, the finished file kept under its own name for its owner to remove.
#include "core/files/destination.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "tests/support/bounded_run.h"
#include "tests/support/folder_names.h"
#include "tests/support/not_files.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(Destination, OnlyAMissingNameOrARegularFileIsReplaced) {
  test::TempFolder temp;
  test::TempFolder outside;
  write_file(temp / "finished", "new");
  ASSERT_TRUE(replace_destination(temp / "finished", temp / "missing").ok());
  EXPECT_EQ(read_file(temp / "missing"), "new");

  write_file(temp / "finished", "newer");
  write_file(temp / "old", "old");
  ASSERT_TRUE(replace_destination(temp / "finished", temp / "old").ok());
  EXPECT_EQ(read_file(temp / "old"), "newer");
  EXPECT_EQ(test::names_in(temp.path()), (std::vector<std::string>{"missing", "old"}));

  for (const test::NotAFile& row : test::not_files(outside.path())) {
    const fs::path there = temp / "there";
    fs::remove_all(there);
    row.make(there);
    write_file(temp / "finished", "refused");
    test::run_bounded("replacing " + row.what,
                      [&] {
                        const auto refused = [&](const CoreResult<void>& result) {
                          return !result.ok() && result.error() == not_regular_file(there);
                        };
                        EXPECT_TRUE(refused(check_destination(there))) << row.what;
                        EXPECT_TRUE(refused(replace_destination(temp / "finished", there))) << row.what;
                        auto opened = open_existing_destination_at(AT_FDCWD, there, there);
                        ASSERT_FALSE(opened.ok()) << row.what;
                        EXPECT_EQ(opened.error(), not_regular_file(there)) << row.what;
                      },
                      {.time = std::chrono::seconds(120)});
    EXPECT_TRUE(row.still_there(there)) << row.what;
    EXPECT_EQ(read_file(temp / "finished"), "refused") << row.what;
  }
}

}  // namespace
}  // namespace kesta
