/*
 * Writes archives with ZipWriter into a temporary folder and checks them with three separate
 * readers: ZipReader, minizip and the unzip command. That way a mistake shared by our writer and
 * reader still shows. A writer takes its entries one after the other, each begun with start_entry
 * and filled with write, or taken over whole with copy_raw, and finish completes the archive. In
 * most tests the writer lives in an inner block, so it is gone before the file is read back.
 */
#include "core/zip/zip_writer.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <map>

#include "core/zip/zip_reader.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace kesta::zip {
namespace {

using test::TempFolder;

// Every entry of an archive as minizip, a reader independent of ours, sees it; its CRC
// check runs when an entry is closed after reading it whole.
std::map<std::string, std::string> read_with_minizip(const std::filesystem::path& path) {
  // Keyed by name, so a repeated name would replace the earlier entry and the map's size counts
  // distinct names.
  std::map<std::string, std::string> out;
  unzFile file = unzOpen64(path.c_str());
  EXPECT_NE(file, nullptr) << "minizip cannot open " << path;
  if (!file) return out;
  for (int status = unzGoToFirstFile(file); status == UNZ_OK; status = unzGoToNextFile(file)) {
    char name[1024];
    unz_file_info64 info{};
    EXPECT_EQ(unzGetCurrentFileInfo64(file, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(unzOpenCurrentFile(file), UNZ_OK);
    std::string data;
    char buffer[65536];
    // Positive while data arrives, 0 at the end and negative on an error, which is why it is
    // checked again after the loop.
    int n;
    while ((n = unzReadCurrentFile(file, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(unzCloseCurrentFile(file), UNZ_OK) << name;
    out[name] = data;
  }
  unzClose(file);
  return out;
}

// The exit status is 0 only if unzip finds no fault at all. A system without the command also
// gives false.
bool info_zip_tests_ok(const std::filesystem::path& path) {
  std::string command = "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

ZipWriter create(const std::filesystem::path& path) {
  auto writer = ZipWriter::create(path);
  EXPECT_TRUE(writer.ok());
  return std::move(writer).value();
}

// ASSERT_TRUE returns from the enclosing function on failure, so this fits only functions that
// return void, such as the test bodies. A helper that returns a result has to use TRY.
#define OK(expr) ASSERT_TRUE((expr).ok())

TEST(ZipWriter, WritesStoredAndDeflatedEntriesThatOtherReadersAccept) {
  TempFolder folder;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string big(1 << 20, '\0');
  // Multiplying and shifting gives scattered bytes that are the same in each run: i = 1 gives
  // 324027, of which the low byte, 187, is kept.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  // What the two writes to images/big.bin must add up to: 1,048,576 + 300,000 bytes.
  const std::string big_entry = big + big.substr(0, 300000);
  EntryOptions stored{.method = EntryOptions::Method::Stored};
  EntryOptions deflated{.modified = *dos_date_time(2025, 3, 14, 9, 26, 53), .unix_permissions = 0644};
  {
    ZipWriter writer = create(folder / "a.zip");
    OK(writer.start_entry("mimetype", stored));
    OK(writer.write("application/epub+zip"));
    OK(writer.start_entry("Books/Ärger/Tom.txt", deflated));
    // Written in uneven pieces, as a copy loop would.
    for (size_t at = 0; at < text.size(); at += 4099) OK(writer.write(std::string_view(text).substr(at, 4099)));
    // Nothing is written before the next entry starts, and starting that one is all that ends this
    // one. It must still appear, with no content.
    OK(writer.start_entry("empty", deflated));
    // Pieces larger than the writer's own buffer, which go to the file as they come; the
    // entry's header, already on disk then, still receives its sizes and checksum.
    OK(writer.start_entry("images/big.bin", stored));
    OK(writer.write(big));
    OK(writer.write(std::string_view(big).substr(0, 300000)));
    OK(writer.finish());
    OK(writer.close());
  }
  auto reader = ZipReader::open(folder / "a.zip");
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  const auto& e = reader->entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].method, kMethodStored);
  // A plain ASCII name reads the same with or without the flag, so it stays unset; the "Ä" in the
  // next name requires it.
  EXPECT_EQ(e[0].flags & kFlagUtf8, 0);
  EXPECT_EQ(e[1].flags & kFlagUtf8, kFlagUtf8);
  EXPECT_EQ(e[1].name, "Books/Ärger/Tom.txt");
  // DOS dates count years from 1980, so 2025 is 45, and times hold seconds in steps of two: 53
  // becomes 26, which reads back as 52.
  EXPECT_EQ(e[1].modified, (DosDateTime{.date = (45 << 9) | (3 << 5) | 14, .time = (9 << 11) | (26 << 5) | 26}));
  // The options gave only 0644; the writer adds the type bits of a regular file.
  EXPECT_EQ(e[1].external_attributes >> 16, 0100644u);
  EXPECT_EQ(e[0].modified, DosDateTime{});
  EXPECT_LT(e[1].compressed_size, text.size() / 3);
  EXPECT_EQ(*reader->read("Books/Ärger/Tom.txt", text.size()), text);

  auto seen = read_with_minizip(folder / "a.zip");
  EXPECT_EQ(seen["mimetype"], "application/epub+zip");
  EXPECT_EQ(seen["Books/Ärger/Tom.txt"], text);
  EXPECT_EQ(seen["empty"], "");
  EXPECT_EQ(seen["images/big.bin"], big_entry);
  EXPECT_EQ(*reader->read("images/big.bin", big_entry.size()), big_entry);
  EXPECT_TRUE(info_zip_tests_ok(folder / "a.zip"));
  // A stored first entry without extra fields: the EPUB container's signature bytes.
  EXPECT_EQ(test::read_file(folder / "a.zip").substr(30, 28), "mimetypeapplication/epub+zip");
}

TEST(ZipWriter, RawCopiesKeepEveryEntryAsItWas) {
  TempFolder folder;
  // The sizes and checksum of this entry come after its data, outside the compressed bytes
  // themselves, and the copy must still satisfy the other readers.
  test::ZipFixtureEntry described{
      .name = "OEBPS/chapter.xhtml", .data = std::string(7000, 'c'), .flags = kFlagDataDescriptor};
  // The field has four bytes of header and five of content. The length of 9 is given because the
  // text contains a zero byte, at which a plain C string would end.
  test::ZipFixtureEntry with_extra{.name = "OEBPS/style.css",
                                   .data = "p{}",
                                   .local_extra = std::string("\x55\x54\x05\x00\x01\x10\x20\x30\x40", 9),
                                   .central_extra = std::string("\x55\x54\x05\x00\x01\x10\x20\x30\x40", 9),
                                   .dos_time = 0x1234,
                                   .dos_date = 0x5678};
  test::ZipFixture()
      .add("mimetype", "application/epub+zip", false)
      .add(described)
      .add(with_extra)
      .add("OEBPS/content.opf", "<package/>")
      .comment("source comment")
      .write(folder / "in.epub");
  auto source = ZipReader::open(folder / "in.epub");
  ASSERT_TRUE(source.ok());
  {
    ZipWriter writer = create(folder / "out.epub");
    for (size_t i = 0; i < source->entries().size(); ++i) {
      if (source->entries()[i].name == "OEBPS/content.opf") {
        OK(writer.start_entry("OEBPS/content.opf"));
        OK(writer.write("<package version=\"3.0\"/>"));
      } else {
        // Copies by position, so the entries keep their order and the rewritten one stays in its
        // old place.
        OK(writer.copy_raw(*source, i));
      }
    }
    OK(writer.finish());
  }
  auto copy = ZipReader::open(folder / "out.epub");
  ASSERT_TRUE(copy.ok()) << copy.error().display();
  ASSERT_EQ(copy->entries().size(), 4u);
  // Copying entries does not bring the source archive's comment along.
  EXPECT_EQ(copy->comment(), "");
  for (size_t i : {0u, 1u, 2u}) {
    const ZipEntry& a = source->entries()[i];
    const ZipEntry& b = copy->entries()[i];
    EXPECT_EQ(b.raw_name, a.raw_name);
    EXPECT_EQ(b.method, a.method);
    EXPECT_EQ(b.crc32, a.crc32);
    EXPECT_EQ(b.compressed_size, a.compressed_size);
    EXPECT_EQ(b.modified, a.modified);
    EXPECT_EQ(b.central_extra, a.central_extra);
    // The extra fields of the local header are stored apart from those in the directory, so each
    // set is compared by itself.
    EXPECT_EQ(copy->local_header(i)->extra, source->local_header(i)->extra);
    // The compressed bytes themselves are the same.
    auto read_raw = [](const ZipReader& r, size_t index) {
      auto raw = r.open_raw(index);
      std::string out(raw->remaining(), '\0');
      // The buffer has exactly the size that remains, and a single read has to fill it.
      EXPECT_EQ(*raw->read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size())), out.size());
      return out;
    };
    EXPECT_EQ(read_raw(*copy, i), read_raw(*source, i));
  }
  EXPECT_EQ(test::read_file(folder / "out.epub").substr(0, 58), test::read_file(folder / "in.epub").substr(0, 58));
  EXPECT_EQ(*copy->read("OEBPS/content.opf", 100), "<package version=\"3.0\"/>");
  auto seen = read_with_minizip(folder / "out.epub");
  EXPECT_EQ(seen["OEBPS/chapter.xhtml"], std::string(7000, 'c'));
  EXPECT_TRUE(info_zip_tests_ok(folder / "out.epub"));
}

TEST(ZipWriter, AnAbortedEntryLeavesNoTrace) {
  TempFolder folder;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  EntryOptions stored{.method = EntryOptions::Method::Stored};
  // Writes the same two good entries each time, with or without aborted ones between them, so the
  // two files can be compared as a whole. A failed assertion leaves only this lambda, not the
  // test.
  auto write = [&](const std::filesystem::path& path, bool with_aborted) {
    ZipWriter writer = create(path);
    ASSERT_TRUE(writer.start_entry("a.bin", stored).ok());
    ASSERT_TRUE(writer.write("first").ok());
    if (with_aborted) {
      // One entry still in the buffer, one that already reached the file.
      ASSERT_TRUE(writer.start_entry("small-damaged.bin", stored).ok());
      ASSERT_TRUE(writer.write("abc").ok());
      ASSERT_TRUE(writer.abort_entry().ok());
      ASSERT_TRUE(writer.start_entry("big-damaged.bin", stored).ok());
      ASSERT_TRUE(writer.write(big).ok());
      ASSERT_TRUE(writer.abort_entry().ok());
    }
    ASSERT_TRUE(writer.start_entry("c.bin").ok());
    ASSERT_TRUE(writer.write(big.substr(0, 1000)).ok());
    ASSERT_TRUE(writer.finish().ok());
  };
  write(folder / "plain.zip", false);
  write(folder / "aborted.zip", true);
  // Equal bytes mean that neither the data, the directory nor any offset remembers the aborted
  // entries. This can hold because entries without a given date get a fixed one instead of the
  // current time.
  EXPECT_EQ(test::read_file(folder / "aborted.zip"), test::read_file(folder / "plain.zip"));
  EXPECT_TRUE(info_zip_tests_ok(folder / "aborted.zip"));
}

TEST(ZipWriter, UsesZip64WhereTheArchiveNeedsIt) {
  TempFolder folder;
  {
    ZipWriter writer = create(folder / "z.zip");
    OK(writer.start_entry("large-form.bin", {.method = EntryOptions::Method::Stored, .large_file = true}));
    OK(writer.write("small content in the large form"));
    // More entries than the classic end record can count.
    for (int i = 0; i < 70000; ++i) {
      // The classic end record counts entries in 16 bits, at most 65,535, and this archive has
      // 70,001.
      OK(writer.start_entry("f/" + std::to_string(i), {.method = EntryOptions::Method::Stored}));
      OK(writer.write(std::to_string(i)));
    }
    OK(writer.finish());
  }
  // Only a backup holds this many entries.
  auto reader = ZipReader::open(folder / "z.zip", kBackupZipLimits);
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  EXPECT_EQ(reader->entries().size(), 70001u);
  EXPECT_EQ(*reader->read("large-form.bin", 100), "small content in the large form");
  EXPECT_EQ(*reader->read("f/69999", 100), "69999");
  // 45 stands for version 4.5 of the format, the first with Zip64.
  EXPECT_GE(reader->entries()[0].version_needed, 45);
  EXPECT_TRUE(info_zip_tests_ok(folder / "z.zip"));
  auto seen = read_with_minizip(folder / "z.zip");
  EXPECT_EQ(seen.size(), 70001u);
  EXPECT_EQ(seen["large-form.bin"], "small content in the large form");
}

TEST(ZipWriter, WritesEntriesOfMoreThanFourGibibytesInTheLargeForm) {
  TempFolder folder;
  // 4,294,979,641 bytes, more than the 4,294,967,295 a 32-bit size field can hold.
  const uint64_t size = (4ull << 30) + 12345;
  std::string zeros(8 << 20, '\0');
  // The large form is chosen before the first byte is written, when the final size is not known
  // yet. Zeros shrink well even at the fastest level, so the file stays small.
  EntryOptions fast{.level = 1, .large_file = true};
  auto fill = [&](ZipWriter& writer) -> CoreResult<void> {
    for (uint64_t left = size; left > 0;) {
      // Gives 512 full pieces of 8 MiB and a last one of 12,345 bytes.
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      TRY(writer.write(std::string_view(zeros).substr(0, n)));
      left -= n;
    }
    return {};
  };
  {
    ZipWriter writer = create(folder / "large.zip");
    OK(writer.start_entry("huge", fast));
    OK(fill(writer));
    OK(writer.start_entry("after", {}));
    OK(writer.write("tail"));
    OK(writer.finish());
  }
  auto reader = ZipReader::open(folder / "large.zip");
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  EXPECT_EQ(reader->entries()[0].uncompressed_size, size);
  // The explicit type picks the lookup by position; a bare 0 could also be taken for a null
  // pointer to a name.
  auto stream = reader->open_entry(size_t{0});
  ASSERT_TRUE(stream.ok());
  uint64_t total = 0;
  std::vector<uint8_t> piece(8 << 20);
  // Reading in pieces keeps memory at 8 MiB, where reading the whole entry would need over 4 GiB.
  // The loop goes on to the final zero, so the checks at the end of the entry run too.
  while (true) {
    auto n = stream->read(piece);
    ASSERT_TRUE(n.ok()) << n.error().display();
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(*reader->read("after", 10), "tail");
}

TEST(ZipWriter, ReportsAFolderInPlaceOfTheFileAsAnIoError) {
  TempFolder folder;
  auto writer = ZipWriter::create(folder.path());
  ASSERT_FALSE(writer.ok());
  // The error must come from create itself, before any entry is started, and keep the system's own
  // code.
  EXPECT_EQ(writer.error().display(), "io error: Is a directory (os error 21)");
}

}  // namespace
}  // namespace kesta::zip
