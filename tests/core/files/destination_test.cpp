// Replacing a destination with a finished file: a regular file or a missing name takes
// it, and anything else standing there (a FIFO, a socket, a device, a folder, a link)
// is left as it is, the finished file kept under its own name for its owner to remove.
// A destination the user named is first resolved: a link to a regular file leads to
// that file, and every other thing stays refused.
#include "core/files/destination.h"
#include "core/files/place_errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <optional>

#include "tests/support/bounded_run.h"
#include "tests/support/folder_names.h"
#include "tests/support/not_files.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Both accepted cases move the finished file away, so it has to be written again before each
// further replacement, and only the two destinations remain in the folder at the end.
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
    // Clears what the previous row made, so that each row starts from a free name. If that was a
    // link, only the link goes, not what it leads to.
    fs::remove_all(there);
    row.make(there);
    write_file(temp / "finished", "refused");
    // Opening a FIFO that nobody holds at the other end can wait forever, so the calls run under a
    // time limit and a hang becomes a failure.
    test::run_bounded("replacing " + row.what,
                      [&] {
                        // Compares the whole error, so the refusal must name the destination and
                        // not the finished file.
                        const auto refused = [&](const CoreResult<void>& result) {
                          return !result.ok() && result.error() == not_regular_file(there);
                        };
                        EXPECT_TRUE(refused(check_destination(there))) << row.what;
                        EXPECT_TRUE(refused(replace_destination(temp / "finished", there))) << row.what;
                        // Opening what already stands at the destination must refuse the same
                        // things with the same error as replacing it.
                        auto opened = open_existing_destination_at(AT_FDCWD, there, there);
                        ASSERT_FALSE(opened.ok()) << row.what;
                        EXPECT_EQ(opened.error(), not_regular_file(there)) << row.what;
                      },
                      {.time = std::chrono::seconds(120)});
    EXPECT_TRUE(row.still_there(there)) << row.what;
    // A refused replacement must not use up the finished file, which its owner still has to remove
    // or place elsewhere.
    EXPECT_EQ(read_file(temp / "finished"), "refused") << row.what;
  }
}

TEST(Destination, AUserNamedLinkToARegularFileLeadsToThatFileAndNothingElseIsFollowed) {
  test::TempFolder temp;
  test::TempFolder outside;
  // Links resolve to a canonical path, and the temporary folder may itself lie behind a link, so
  // the expected paths are built from its canonical form.
  const fs::path real = fs::canonical(outside.path());
  write_file(outside / "book.epub", "old");
  fs::create_directory(outside / "inner");
  fs::create_symlink(outside / "book.epub", temp / "absolute");
  // A relative link is read from the folder that holds it, so the path is worked out from `temp`
  // and not from the working directory.
  fs::create_symlink(fs::relative(outside / "book.epub", temp.path()), temp / "relative");
  fs::create_symlink(temp / "absolute", temp / "link to a link");
  fs::create_directory_symlink(outside.path(), temp / "linked folder");
  // Here the link's own target passes through a second link in the middle of the path, not at its
  // end.
  fs::create_symlink(temp / "linked folder" / "book.epub", temp / "through a linked folder");
  // A link may be made before its target exists, which lets the two point at each other.
  fs::create_symlink(temp / "circle b", temp / "circle a");
  fs::create_symlink(temp / "circle a", temp / "circle b");
  fs::create_symlink(outside / "book.epub" / "inner", temp / "through a file");
  write_file(temp / "plain.epub", "plain");

  struct Case {
    const char* what;
    fs::path named;
    std::optional<fs::path> written;  // none: refused, with `refusal`
    // Used only by rows without `written`; a row that leaves it out, as the link to a folder does,
    // expects the plain refusal.
    std::function<CoreError(const fs::path&)> refusal = not_regular_file;
  };
  // The first two rows expect the path exactly as it was given: a name that is not a link comes
  // back unchanged, not in canonical form.
  const Case cases[] = {
      {"a missing name is itself", temp / "new.epub", temp / "new.epub"},
      {"a regular file is itself", temp / "plain.epub", temp / "plain.epub"},
      {"an absolute link", temp / "absolute", real / "book.epub"},
      {"a relative link", temp / "relative", real / "book.epub"},
      {"a link to a link", temp / "link to a link", real / "book.epub"},
      {"a link through a linked folder", temp / "through a linked folder", real / "book.epub"},
      {"links in a circle", temp / "circle a", std::nullopt, circular_link},
      {"a link through a file as if a folder", temp / "through a file", std::nullopt, dangling_link},
      {"a link to a folder", temp / "linked folder", std::nullopt},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_destination(c.named);
    if (c.written) {
      ASSERT_TRUE(resolved.ok()) << c.what << ": " << resolved.error().display();
      EXPECT_EQ(*resolved, *c.written) << c.what;
    } else {
      ASSERT_FALSE(resolved.ok()) << c.what;
      // The error names the path the user gave, not the place where following its links stopped.
      EXPECT_EQ(resolved.error(), c.refusal(c.named)) << c.what;
    }
  }

  // The file a link leads to takes the finished file; the link stays a link.
  const fs::path target = resolve_destination(temp / "absolute").value();
  write_file(temp / "finished", "new");
  // The resolved target is what gets replaced. Renaming onto the link's own name would put the
  // file in the link's place and leave book.epub old.
  ASSERT_TRUE(replace_destination_at(AT_FDCWD, temp / "finished", AT_FDCWD, target, temp / "absolute").ok());
  EXPECT_TRUE(fs::is_symlink(temp / "absolute"));
  EXPECT_EQ(fs::read_symlink(temp / "absolute"), outside / "book.epub");
  EXPECT_EQ(read_file(outside / "book.epub"), "new");

  // Every other thing that stands at a name stays refused, and as it was.
  for (const test::NotAFile& row : test::not_files(outside.path())) {
    const fs::path there = temp / "there";
    fs::remove_all(there);
    row.make(there);
    test::run_bounded("resolving " + row.what, [&] {
      auto resolved = resolve_destination(there);
      // A link to a regular file is among these rows too: the first test refuses to replace it
      // directly, while resolving it here succeeds and gives the file behind it.
      if (row.leads_to_a_file) {
        ASSERT_TRUE(resolved.ok()) << row.what;
        EXPECT_EQ(*resolved, fs::canonical(fs::read_symlink(there))) << row.what;
      } else {
        ASSERT_FALSE(resolved.ok()) << row.what;
        // A link whose target is missing has its own error, so the user can tell it from a thing
        // of the wrong kind.
        EXPECT_EQ(resolved.error(), row.leads_nowhere ? dangling_link(there) : not_regular_file(there)) << row.what;
      }
    });
    EXPECT_TRUE(row.still_there(there)) << row.what;
  }
}

// The text is the path and the sentence, with no prefix for the error's kind, so it can be shown
// to the user as it stands.
TEST(Destination, ANameThatIsNoRegularFileIsTheSentenceAlone) {
  const CoreError refused = not_regular_file("/media/k/Books/Emma.epub");
  EXPECT_EQ(refused.display(), "/media/k/Books/Emma.epub is not a regular file");
  EXPECT_EQ(refused.kind, CoreError::Kind::Invalid);
}

}  // namespace
}  // namespace kesta
