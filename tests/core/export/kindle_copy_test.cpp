// The copies prepared for a Kindle: which file of each book, why none, and their names.
#include "core/export/kindle_copy.h"

#include <gtest/gtest.h>

#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

// One file of a book in the table below. With `on_disk` false the record still names a path, but
// nothing is written there.
struct Stored {
  FileFormat format;
  Protection protection;
  bool on_disk;
};

class KindleCopyTest : public ::testing::Test {
 protected:
  // Books and files draw their ids from one counter, so the first book is 1 and its file 2, stored
  // as "f2". Each file holds EPUB bytes under a name without an extension, so "B.pdf" can only owe
  // its extension to the record's format.
  BookRecord book(std::string title, std::vector<Stored> files) {
    BookRecord record;
    record.id = ++next_;
    record.metadata.title = std::move(title);
    for (const Stored& stored : files) {
      FileRecord file;
      file.id = ++next_;
      file.format = stored.format;
      file.protection = stored.protection;
      file.path = (library_ / ("f" + std::to_string(file.id))).string();
      if (stored.on_disk) write_file(file.path, test::small_epub_bytes({.body = std::to_string(file.id)}));
      record.files.push_back(file);
    }
    return record;
  }

  // Keeps the order of the copies, and expects each to lie directly in `out_`, so it does not suit
  // copies written to another folder.
  std::vector<std::string> names(const KindleCopies& copies) const {
    std::vector<std::string> out;
    for (const fs::path& file : copies.files) {
      EXPECT_EQ(file.parent_path(), out_.path());
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      out.push_back(file.filename().string());
    }
    return out;
  }

  TempFolder library_;
  TempFolder out_;
  std::int64_t next_ = 0;
};

TEST_F(KindleCopyTest, ChoosesEpubPdfOrTxtAndNamesCopiesUniquelyIgnoringCase) {
  using F = FileFormat;
  using P = Protection;
  const std::vector<BookRecord> books = {
      book("B", {{F::epub, P::none, true}}),
      book("B", {{F::epub, P::none, true}}),
      book("b", {{F::epub, P::none, true}}),
      book("B", {{F::pdf, P::none, true}}),
      book("Locked", {{F::epub, P::drm, true}, {F::pdf, P::none, true}}),
      book("Second not tried", {{F::epub, P::none, false}, {F::epub, P::none, true}}),
      book("Mobi", {{F::mobi, P::none, true}, {F::azw3, P::none, true}}),
      book("Nothing", {}),
      book("Unknown", {{F::epub, P::unknown, true}}),
      book("", {{F::txt, P::none, true}}),
      book("a/b: c?", {{F::txt, P::none, true}}),
  };
  auto copies = write_kindle_copy(books, out_.path());
  ASSERT_TRUE(copies.ok()) << copies.error().display();
  // Numbers count per whole name, extension included: "b" meets "B.epub" and "B (2).epub" and
  // becomes "b (3).epub" in its own case, while "B.pdf" is still free. The locked EPUB gives way
  // to the PDF beside it.
  EXPECT_EQ(names(*copies), (std::vector<std::string>{"B.epub", "B (2).epub", "b (3).epub", "B.pdf", "Locked.pdf",
                                                      "Untitled.txt", "a-b- c-.txt"}));
  // One warning for each book without a copy, in the order of the books. A missing first EPUB ends
  // the search, though the second one is on disk.
  EXPECT_EQ(copies->warnings, (std::vector<std::string>{
                                  "\"Second not tried\" is missing its file on disk.",
                                  "\"Mobi\" has no EPUB, PDF or TXT file, which Send to Kindle needs.",
                                  "\"Nothing\" has no EPUB, PDF or TXT file, which Send to Kindle needs.",
                                  "\"Unknown\" has a file that cannot be read.",
                              }));
  EXPECT_TRUE(copies->notes.empty());

  // A fresh folder, since `out_` already holds seven copies. `books[7]` is "Nothing": having no
  // file to copy is a warning, not an error.
  TempFolder empty;
  auto none = write_kindle_copy({books[7]}, empty.path());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->files.empty());
  EXPECT_EQ(none->warnings.size(), 1u);
  EXPECT_TRUE(fs::is_empty(empty.path()));

  // This book was copied above, so the error comes from the folder, which is not created when
  // absent.
  EXPECT_EQ(write_kindle_copy({books[0]}, out_ / "missing").error().display(),
            "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kesta
