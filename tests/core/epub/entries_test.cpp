/*
 * Checks reading a single entry out of an EPUB on disk, and choosing a media type from an entry's
 * name. The reading tests first write archives into a temporary folder, some with wrong checksums,
 * flags or sizes, and compare the content or the error text. The media type test is a plain table
 * and needs no files.
 */
#include "core/epub/entries.h"

#include <gtest/gtest.h>

#include "core/zip/zip_writer.h"
#include "tests/support/epub_builder.h"
#include "tests/support/temp_folder.h"

namespace kesta::epub {
namespace {

using test::TempFolder;

TEST(ReadEpubEntry, ReadsEntriesByTheirExactName) {
  TempFolder folder;
  test::EpubFixture().file("OEBPS/Styles/main.css", "p { margin: 0 }").write(folder / "book.epub");
  EXPECT_EQ(*read_epub_entry(folder / "book.epub", "OEBPS/Styles/main.css"), "p { margin: 0 }");
  EXPECT_EQ(*read_epub_entry(folder / "book.epub", "mimetype"), "application/epub+zip");
  // These differ from the stored name in case, in a ".." step and in a leading slash. A lookup
  // that tidied names up would find the entry; this one must not.
  for (const char* name : {"oebps/styles/main.css", "OEBPS/Styles/../Styles/main.css", "/OEBPS/Styles/main.css"}) {
    auto missing = read_epub_entry(folder / "book.epub", name);
    ASSERT_FALSE(missing.ok()) << name;
    EXPECT_EQ(missing.error().display(), "archive error: specified file not found in archive");
  }
}

TEST(ReadEpubEntry, ReportsEachKindOfFailure) {
  TempFolder folder;
  auto missing_file = read_epub_entry(folder / "gone.epub", "mimetype");
  EXPECT_EQ(missing_file.error().display(), "io error: No such file or directory (os error 2)");

  test::write_file(folder / "text.epub", "just text");
  EXPECT_EQ(read_epub_entry(folder / "text.epub", "mimetype").error().display(),
            "archive error: invalid Zip archive: Could not find central directory end");

  // The stated checksum does not belong to "p{}", and flag bit 0 marks an entry as encrypted. Both
  // entries sit in one archive that still opens, so the failures belong to the entries.
  test::ZipFixture()
      .add({.name = "bad.css", .data = "p{}", .crc = 5})
      .add({.name = "secret.css", .data = "p{}", .flags = 1})
      .write(folder / "damaged.epub");
  auto damaged = read_epub_entry(folder / "damaged.epub", "bad.css");
  // A wrong checksum only shows once the data has been read, so it counts as an io error, while
  // the encrypted entry is an archive error.
  EXPECT_EQ(damaged.error().kind, CoreError::Kind::Io);
  EXPECT_EQ(damaged.error().display(), "io error: invalid Zip archive: Invalid checksum of bad.css");
  EXPECT_EQ(read_epub_entry(folder / "damaged.epub", "secret.css").error().display(),
            "archive error: unsupported Zip archive: Password required to decrypt file");
}

TEST(ReadEpubEntry, ShowsAtMostSixtyFourMebibytes) {
  TempFolder folder;
  {
    auto writer = zip::ZipWriter::create(folder / "big.epub");
    ASSERT_TRUE(writer.ok());
    // One mebibyte, 1048576 bytes; 64 of them make 67108864, exactly the limit. The entry over.bin
    // gets one byte more and must fail.
    std::string block(1 << 20, 'a');
    for (auto [name, extra] : {std::pair{"exact.bin", 0}, std::pair{"over.bin", 1}}) {
      ASSERT_TRUE(writer->start_entry(name).ok());
      for (int i = 0; i < 64; ++i) ASSERT_TRUE(writer->write(block).ok());
      if (extra) {
        ASSERT_TRUE(writer->write("b").ok());
      }
    }
    // Writes the archive's directory at the end; without it the entries could not be found.
    ASSERT_TRUE(writer->finish().ok());
  }
  auto exact = read_epub_entry(folder / "big.epub", "exact.bin");
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), 67108864u);
  auto over = read_epub_entry(folder / "big.epub", "over.bin");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().display(), "over.bin is too large to show");
  // A header that lies low cannot smuggle more bytes past the limit.
  test::ZipFixture()
      .add({.name = "liar.bin", .data = std::string(1000, 'x'), .uncompressed_size = 10})
      .write(folder / "liar.epub");
  // The header says 10 bytes and the data holds 1000: the read fails instead of returning the
  // first 10.
  EXPECT_EQ(read_epub_entry(folder / "liar.epub", "liar.bin").error().display(),
            "io error: invalid Zip archive: liar.bin holds more bytes than its header claims");
}

TEST(MediaTypeFor, ServesStylesImagesAndFontsOnly) {
  struct Case {
    const char* name;
    std::optional<std::string_view> type;
  };
  // Upper and lower case count the same in an extension. It must follow a dot in the last part of
  // the path: in "OEBPS.d/cover" the dot belongs to the folder, and in "file." nothing follows it,
  // so both get no type.
  std::vector<Case> cases = {
      {"Images/Cover.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"Styles/main.CSS", "text/css"},
      {"Fonts/a.woff2", "font/woff2"},
      {"f.woff", "font/woff"},
      {"f.ttf", "font/ttf"},
      {"f.otf", "font/otf"},
      {"i.png", "image/png"},
      {"i.gif", "image/gif"},
      {"i.svg", "image/svg+xml"},
      {"i.webp", "image/webp"},
      {"Text/ch1.xhtml", std::nullopt},
      {"a.html", std::nullopt},
      {"a.htm", std::nullopt},
      {"content.opf", std::nullopt},
      {"toc.ncx", std::nullopt},
      {"README", std::nullopt},
      {"file.", std::nullopt},
      {"OEBPS.d/cover", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(media_type_for(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace kesta::epub
