// Private working folders: a random name, mode 0700, gone with their content afterwards.
#include "core/files/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, IsPrivateUniqueAndRemovedWithItsContent) {
  test::TempFolder runtime;
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  fs::path first_path;
  {
    auto first = WorkFolder::create("kesta-reader-");
    auto second = WorkFolder::create("kesta-reader-");
    ASSERT_TRUE(first.ok() && second.ok());
    first_path = first->path();
    EXPECT_EQ(first->path().parent_path(), runtime.path());
    EXPECT_TRUE(first->path().filename().string().starts_with("kesta-reader-"));
    EXPECT_NE(first->path(), second->path());
    struct stat info {};
    ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    test::write_file(first->path() / "deep" / "book", "bytes");
    WorkFolder moved = std::move(*first);
    EXPECT_TRUE(fs::exists(moved.path() / "deep" / "book"));
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_empty(runtime.path()));

  // A runtime folder that is not there: the system's temporary folder serves.
  env.set("XDG_RUNTIME_DIR", (runtime / "gone").string());
  auto fallback = WorkFolder::create("kesta-x-");
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback->path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(WorkFolder::create_in(runtime / "gone", "x").error().display(),
            "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kesta
