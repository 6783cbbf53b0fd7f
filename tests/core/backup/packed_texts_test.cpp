#include "core/backup/packed_texts.h"

#include "core/backup/collect_backup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesta {
namespace {

// Texts of every size, an empty one and ones longer than a block among them, read back
// once in order, byte for byte, over many blocks.
TEST(BackupPackedTexts, GivesBackEveryTextInOrderOverManyBlocks) {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text = "{\n      \"uuid\": \"" + std::to_string(i * 7919) + "\",\n      \"title\": \"Book " +
                       std::to_string(i) + "\"\n    }" + std::string(static_cast<std::size_t>(i % 300), 'x');
    if (i == 17) text.clear();
    if (i == 2500) text = std::string(700 * 1024, '\0') + "end";
    bytes += text.size();
    texts.push_back(std::move(text));
  }
  PackedTexts packed;
  for (const std::string& text : texts) ASSERT_TRUE(packed.add(text).ok());
  ASSERT_TRUE(packed.seal().ok());
  EXPECT_EQ(packed.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = packed.next();
    ASSERT_TRUE(text.ok()) << i;
    ASSERT_EQ(*text, texts[i]) << i;
  }
  EXPECT_FALSE(packed.next().ok());
  EXPECT_GT(bytes, 1000000u);
}

// What the writer reads back of a collected book is what was collected: files with their
// sources, a cover or none, names with any bytes; a cut record is refused, not misread.
TEST(BackupPackedTexts, ACollectedBookReadsBackAsItWasCollected) {
  CollectedBook two_files;
  two_files.title = std::string("Tit\0le \"q\"", 11);
  two_files.files = {SavedFile{"Books/A/a.epub", FileFormat::epub, Protection::none, 12, std::string(64, 'a')},
                     SavedFile{"Books/A/a.pdf", FileFormat::pdf, Protection::unknown, 1ull << 40, "b"}};
  two_files.sources = {"/lib/books/aa/a", "/lib/books/bb/\xff"};
  two_files.cover = "Covers/u.jpg";
  two_files.cover_source = "/lib/covers/u.jpg";
  CollectedBook bare;
  bare.title = "";
  for (const CollectedBook& book : {two_files, bare}) {
    std::string packed = pack_book(book);
    auto back = unpack_book(packed);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back->title, book.title);
    EXPECT_EQ(back->files, book.files);
    EXPECT_EQ(back->sources, book.sources);
    EXPECT_EQ(back->cover, book.cover);
    EXPECT_EQ(back->cover_source, book.cover_source);
    EXPECT_FALSE(unpack_book(std::string_view(packed).substr(0, packed.size() - 1)).ok());
  }
}

}  // namespace
}  // namespace kesta
