// Which calibre book folders and files the import may read: names, order, and the
// refusal of folders and links that lead out of the calibre library.
#include "core/calibre/book_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace kesta::calibre {
namespace {
namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

// What follows the last dot decides, so a.b.epub passes and x.epub.bak doesn't. A leading dot
// alone starts no extension: .epub is refused, while ..epub has the stem "." and passes.
TEST(CalibreBookFileName, AcceptsTheBookExtensionsInAnyCase) {
  for (const char* name : {"Book.EPUB", "a.epub", "x.mobi", "x.azw3", "x.pdf", "x.azw", "x.cbz", "x.cbr", "notes.TXT",
                           "a.b.epub", "..epub"})
    EXPECT_TRUE(is_book_file_name(name)) << name;
  for (const char* name :
       {".epub", "book", "novel.prc", "x.kfx", "cover.jpg", "metadata.opf", "..", "x.", "x.epub.bak", "x.ep ub"})
    EXPECT_FALSE(is_book_file_name(name)) << name;
}

TEST(CalibreBookFiles, ListsOnlyBookFilesInByteOrder) {
  TempFolder root;
  const fs::path folder = root / "Author/Title (1)";
  for (const char* name : {"b.pdf", "a.epub", "A.epub", "cover.jpg", "metadata.opf", ".epub"})
    write_file(folder / name, "x");
  fs::create_directories(folder / "sub.txt");  // a folder named like a book is listed too

  auto files = list_book_files(folder);
  ASSERT_TRUE(files.ok()) << files.error().display();
  std::vector<std::string> names;
  for (const auto& path : *files) names.push_back(path.filename().string());
  // Bytes decide the order, not the alphabet: "A" is 0x41 and "a" is 0x61, so A.epub comes first
  // whatever the locale.
  EXPECT_EQ(names, (std::vector<std::string>{"A.epub", "a.epub", "b.pdf", "sub.txt"}));
  EXPECT_EQ((*files)[0], folder / "A.epub");
}

// Neither case is an error, just an empty list; the import counts a book with a missing folder as
// skipped.
TEST(CalibreBookFiles, AMissingFolderOrAFileListsNothing) {
  TempFolder root;
  write_file(root / "plain.epub", "x");
  for (const fs::path& folder : {root / "missing", root / "plain.epub"}) {
    auto files = list_book_files(folder);
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files->empty()) << folder;
  }
}

TEST(CalibreBookFolder, KeepsFoldersInsideTheLibrary) {
  TempFolder root;
  const fs::path library = root / "calibre";
  fs::create_directories(library / "Author/Title (1)");
  // A folder needn't exist, and ".." is fine as long as the path ends inside.
  for (const char* path : {"Author/Title (1)", "Author/Missing (2)", "Author/../Author/Title (1)"}) {
    auto folder = calibre_book_folder(library, path);
    ASSERT_TRUE(folder.ok()) << path << ": " << folder.error().display();
    // Paths compare by their text, so the third one must come back with its ".." still in it.
    EXPECT_EQ(*folder, library / path);
  }
}

TEST(CalibreBookFolder, RefusesFoldersThatLeadOutOfTheLibrary) {
  TempFolder root;
  const fs::path library = root / "calibre";
  fs::create_directories(library / "Author");
  fs::create_directories(root / "outside");
  write_file(root / "outside/secret.txt", "secret");
  // A link inside the library that points out of it.
  fs::create_directory_symlink(root / "outside", library / "Author/Escape (3)");

  const std::string absolute = (root / "outside").string();
  // The ways out: climbing, an absolute path (which replaces the library when joined to it), a
  // link, and paths that end at the library folder itself, which is no book folder. The length 30
  // carries the last text past its NUL byte; cut there, it would read "Author/Title" and look
  // harmless.
  for (const std::string& path : {std::string("../outside"), absolute, std::string("Author/../../outside"),
                                  std::string("Author/Escape (3)"), std::string(""), std::string("."),
                                  std::string("Author/.."), std::string("Author/Title\0/../../../outside", 30)}) {
    auto folder = calibre_book_folder(library, path);
    ASSERT_FALSE(folder.ok()) << path;
    EXPECT_EQ(folder.error().kind, CoreError::Kind::Invalid);
    EXPECT_EQ(folder.error().display(), "the book folder \"" + path + "\" lies outside the calibre library");
  }
}

TEST(CalibreBookFolder, AFolderThatCannotBeResolvedIsAnIoError) {
  TempFolder root;
  const fs::path library = root / "calibre";
  fs::create_directories(library / "Author");
  // A link to itself can't be resolved, so it can't be judged inside or outside. It must surface
  // as the system's error (ELOOP, 40 on Linux) and not as the refusal above.
  fs::create_directory_symlink(library / "Author/Loop (1)", library / "Author/Loop (1)");
  auto folder = calibre_book_folder(library, "Author/Loop (1)");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().display(), "io error: Too many levels of symbolic links (os error 40)");
}

TEST(CalibreBookFolder, LinksAreFollowedOnlyInsideTheBookFolder) {
  TempFolder root;
  const fs::path folder = root / "calibre/Author/Title (1)";
  write_file(folder / "real.epub", "x");
  write_file(root / "elsewhere.epub", "secret");
  fs::create_symlink(folder / "real.epub", folder / "inner.epub");
  fs::create_symlink(root / "elsewhere.epub", folder / "outer.epub");
  // A relative link counts from the folder it lies in: three steps up from Title (1) pass Author
  // and calibre and reach the root, where elsewhere.epub lies.
  fs::create_symlink("../../../elsewhere.epub", folder / "relative.epub");

  EXPECT_TRUE(stays_inside(folder, folder / "real.epub"));
  EXPECT_TRUE(stays_inside(folder, folder / "inner.epub"));
  EXPECT_FALSE(stays_inside(folder, folder / "outer.epub"));
  // Where the link ends decides, not the path it is found under: all four paths lie in the book
  // folder by name.
  EXPECT_FALSE(stays_inside(folder, folder / "relative.epub"));
  EXPECT_EQ(outside_book_folder(folder / "outer.epub").display(),
            (folder / "outer.epub").string() + " leads outside its book folder");
}

// A link to a picture in the same folder counts, and the answer is then the path of the link, not
// of its target. A link out, a folder named cover.jpg and a missing book folder all give nothing,
// without an error.
TEST(CalibreCoverFile, TakesARegularCoverButNoLinkOutOfTheFolder) {
  TempFolder root;
  const fs::path inside = root / "lib/A/One (1)";
  const fs::path linked_in = root / "lib/A/Two (2)";
  const fs::path linked_out = root / "lib/A/Three (3)";
  const fs::path folder_cover = root / "lib/A/Four (4)";
  write_file(inside / "cover.jpg", "jpeg");
  write_file(linked_in / "real.jpg", "jpeg");
  fs::create_symlink(linked_in / "real.jpg", linked_in / "cover.jpg");
  write_file(root / "private.jpg", "secret");
  fs::create_directories(linked_out);
  fs::create_symlink(root / "private.jpg", linked_out / "cover.jpg");
  fs::create_directories(folder_cover / "cover.jpg");

  EXPECT_EQ(calibre_cover_file(inside), inside / "cover.jpg");
  EXPECT_EQ(calibre_cover_file(linked_in), linked_in / "cover.jpg");
  EXPECT_EQ(calibre_cover_file(linked_out), std::nullopt);
  EXPECT_EQ(calibre_cover_file(folder_cover), std::nullopt);
  EXPECT_EQ(calibre_cover_file(root / "lib/A/Missing (5)"), std::nullopt);
}

}  // namespace
}  // namespace kesta::calibre
