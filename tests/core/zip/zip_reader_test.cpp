/*
 * Builds small archives in memory with ZipFixture, opens them with ZipReader and checks the
 * entries, the bytes read back or the exact text of the refusal. The first three helpers split the
 * work into opening that must succeed, opening that must fail and reading that must fail. Some
 * damage has to be refused when the archive is opened, such as a cut or overlapping directory, and
 * some only when an entry is read, such as a wrong checksum, so a test's choice of helper also
 * fixes the moment of refusal. The last tests use real files, one of them written by the zip
 * command.
 */
#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/text/utf8.h"
#include "core/zip/zip_errors.h"
#include "core/zip/zip_names.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace kesta::zip {
namespace {

using test::ZipFixture;
using test::ZipFixtureEntry;

// For archives that must open. The reader is moved out to the caller, and a refusal's text goes
// into the failure message.
ZipReader open_bytes(const std::string& bytes) {
  auto reader = ZipReader::open(memory_source(bytes));
  EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().display());
  return std::move(reader).value();
}

// For bytes that must be refused. An archive that opens after all yields an empty string, so the
// caller's comparison with a message fails too.
std::string open_error(const std::string& bytes) {
  auto reader = ZipReader::open(memory_source(bytes));
  EXPECT_FALSE(reader.ok());
  return reader.ok() ? "" : reader.error().display();
}

// The default limit of 1,048,576 bytes is far above the sizes the damaged entries hold or claim,
// so a refusal comes from the damage and not from the limit. A test of the limit itself passes its
// own.
std::string read_error(const ZipReader& reader, std::string_view name, uint64_t limit = 1 << 20) {
  auto bytes = reader.read(name, limit);
  EXPECT_FALSE(bytes.ok());
  return bytes.ok() ? "" : bytes.error().display();
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
  std::string big(300000, 'x');
  // Every seventh byte becomes a letter. As 7 and 26 share no factor, the letters run through the
  // whole alphabet (a, h, o, v, c and so on) and the pattern repeats only after 182 bytes, so a
  // lost or shifted piece shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ZipReader reader = open_bytes(ZipFixture()
                                    .add("mimetype", "application/epub+zip", false)
                                    .add("OEBPS/ch1.xhtml", big)
                                    .add("empty.txt", "")
                                    .add("folder/", "", false)
                                    .bytes());
  ASSERT_EQ(reader.entries().size(), 4u);
  EXPECT_EQ(reader.entries()[0].name, "mimetype");
  EXPECT_EQ(reader.entries()[1].method, kMethodDeflated);
  EXPECT_EQ(*reader.read("mimetype", 100), "application/epub+zip");
  // The limit is inclusive: an entry of exactly the allowed size is read, and so is an empty one
  // under a limit of 0.
  EXPECT_EQ(*reader.read("OEBPS/ch1.xhtml", big.size()), big);
  EXPECT_EQ(*reader.read("empty.txt", 0), "");
  // The folder is an entry like the others and counts among the four, but it must not pass for a
  // file.
  EXPECT_TRUE(reader.entries()[3].is_directory());
  EXPECT_FALSE(reader.entries()[3].is_file());
}

TEST(ZipReader, LooksNamesUpExactlyAndLaterDuplicatesWin) {
  ZipReader reader =
      open_bytes(ZipFixture().add("Images/Cover.jpg", "first").add("a.txt", "one").add("a.txt", "two").bytes());
  EXPECT_TRUE(reader.contains("Images/Cover.jpg"));
  EXPECT_FALSE(reader.contains("images/cover.jpg"));
  EXPECT_FALSE(reader.contains("Images/Cover.jpg/"));
  EXPECT_EQ(read_error(reader, "images/cover.jpg"), "archive error: specified file not found in archive");
  // Both records stay in the archive bytes; the lookup by name has to settle on the second.
  EXPECT_EQ(*reader.read("a.txt", 10), "two");
}

TEST(ZipReader, DecodesNamesByFlagUnicodeFieldOrCodePage437) {
  std::string utf8_name = "Bücher/é.txt";
  ZipFixtureEntry flagged{.name = utf8_name, .data = "1", .flags = kFlagUtf8};
  ZipFixtureEntry cp437{.name = "caf\x82.txt", .data = "2"};  // 0x82 is é in code page 437
  ZipFixtureEntry unflagged_utf8{.name = "na\xC3\xAFve.txt", .data = "3"};
  // Info-ZIP's Unicode path field, with the CRC-32 of the stored name.
  auto unicode_field = [](const std::string& stored, const std::string& unicode) {
    std::string field = "\x75\x70";
    // The counted part is one version byte, four checksum bytes and the name. "Łódź.txt" takes 11
    // bytes in UTF-8, so the size is 16, written low byte first as 0x10 0x00.
    uint16_t size = static_cast<uint16_t>(5 + unicode.size());
    field += static_cast<char>(size & 0xFF);
    field += static_cast<char>(size >> 8);
    field += '\x01';
    uint32_t crc = test::crc32_of(stored);
    // The checksum is also stored low byte first, whatever the byte order of the machine running
    // the test.
    for (int i = 0; i < 4; ++i) field += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return field + unicode;
  };
  ZipFixtureEntry with_field{.name = "_.txt", .data = "4"};
  with_field.central_extra = unicode_field("_.txt", "Łódź.txt");
  ZipFixtureEntry stale_field{.name = "x.txt", .data = "5"};
  // The checksum is that of "renamed.txt" while the entry is stored as "x.txt". The field thus
  // describes a name the entry no longer has, and the stored name must win.
  stale_field.central_extra = unicode_field("renamed.txt", "Łódź.txt");
  // The byte 0xFF cannot occur in UTF-8. Although the flag promises UTF-8, the archive still opens
  // and the byte turns into the replacement character, EF BF BD.
  ZipFixtureEntry bad_utf8{.name = "bad\xFF.txt", .data = "6", .flags = kFlagUtf8};

  ZipReader reader = open_bytes(
      ZipFixture().add(flagged).add(cp437).add(unflagged_utf8).add(with_field).add(stale_field).add(bad_utf8).bytes());
  const auto& e = reader.entries();
  EXPECT_EQ(e[0].name, utf8_name);
  EXPECT_EQ(e[1].name, "café.txt");
  // The stored bytes are kept next to the decoded name, while the lookup at the end of this test
  // goes by the decoded one.
  EXPECT_EQ(e[1].raw_name, "caf\x82.txt");
  EXPECT_EQ(e[2].name, "naïve.txt");  // no flag, but valid UTF-8: taken as UTF-8
  EXPECT_EQ(e[3].name, "Łódź.txt");
  EXPECT_EQ(e[4].name, "x.txt");
  EXPECT_EQ(e[5].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(*reader.read("café.txt", 10), "2");
}

TEST(ZipReader, CodePage437CoversTheWholeUpperHalf) {
  std::string all;
  // The counter is an int so that it can pass 0xFF and end the loop; an eight-bit counter would
  // wrap to 0 and never stop.
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  std::string decoded = decode_cp437(all);
  EXPECT_TRUE(is_valid_utf8(decoded));
  EXPECT_TRUE(decoded.starts_with("ÇüéâäàåçêëèïîìÄÅ"));
  // The last of the 128 characters, 0xFF, is the no-break space, written as its two UTF-8 bytes
  // because it would look like a plain space here.
  EXPECT_TRUE(decoded.ends_with("≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\xC2\xA0"));
}

TEST(ZipReader, RefusesDamagedContentWhenItIsRead) {
  std::string text(5000, 'q');
  struct Case {
    const char* label;
    ZipFixtureEntry entry;
    const char* error;
  };
  // Each case spoils one property of an otherwise sound entry. The text has 5000 bytes, so a claim
  // of 6000 runs out of data and one of 4000 has data left over. Every entry is named "a", which
  // the messages repeat.
  std::vector<Case> cases = {
      {"wrong crc, deflated",
       {.name = "a", .data = text, .crc = 1234},
       "archive error: invalid Zip archive: Invalid checksum of a"},
      {"wrong crc, stored",
       {.name = "a", .data = text, .deflate = false, .crc = 1234},
       "archive error: invalid Zip archive: Invalid checksum of a"},
      {"claims more, deflated",
       {.name = "a", .data = text, .uncompressed_size = 6000},
       "archive error: invalid Zip archive: a holds fewer bytes than its header claims"},
      {"claims less, deflated",
       {.name = "a", .data = text, .uncompressed_size = 4000},
       "archive error: invalid Zip archive: a holds more bytes than its header claims"},
      {"claims less, stored",
       {.name = "a", .data = text, .deflate = false, .uncompressed_size = 4000},
       "archive error: invalid Zip archive: a holds more bytes than its header claims"},
      {"encrypted",
       {.name = "a", .data = text, .flags = kFlagEncrypted},
       "archive error: unsupported Zip archive: Password required to decrypt file"},
      {"bzip2",
       {.name = "a", .data = text, .method = 12},
       "archive error: unsupported Zip archive: Compression method not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Opening must succeed even for encrypted or unsupported entries, so that one bad entry does
    // not keep the others from being read.
    ZipReader reader = open_bytes(ZipFixture().add(c.entry).bytes());
    EXPECT_EQ(read_error(reader, "a"), c.error);
  }
}

TEST(ZipReader, DamagedDeflateStreamIsAnArchiveError) {
  std::string bytes = ZipFixture().add("a", std::string(5000, 'z')).bytes();
  // A local header has 30 fixed bytes and the name "a" adds one, so the data starts at offset 31.
  // A first byte of 0xFF sets both bits of the deflate block type, a reserved value, and
  // decompression fails at once.
  bytes[30 + 1] = '\xFF';  // first bytes of the compressed data
  bytes[30 + 2] = '\xFF';
  ZipReader reader = open_bytes(bytes);
  std::string error = read_error(reader, "a");
  // Only the start of the message is compared, which leaves room for more detail after it.
  EXPECT_TRUE(error.starts_with("archive error: invalid Zip archive: the compressed data of a is damaged")) << error;
}

TEST(ZipReader, AHugeClaimedSizeNeverTurnsIntoAHugeBuffer) {
  // The header claims almost 4 GiB for ten bytes of content.
  ZipReader reader =
      open_bytes(ZipFixture().add({.name = "bomb", .data = "0123456789", .uncompressed_size = 0xFFFFFFF0}).bytes());
  // The refusal goes by the claimed 4,294,967,280 bytes, not by the ten that exist: 64 << 20 is
  // 67,108,864, and the claim is above it.
  EXPECT_EQ(read_error(reader, "bomb", 64 << 20),
            "archive error: unsupported Zip archive: bomb is larger than the 67108864 bytes allowed here");
  // With no limit at all, the buffer grows only with what arrives and the lie is caught.
  EXPECT_EQ(read_error(reader, "bomb", UINT64_MAX),
            "archive error: invalid Zip archive: bomb holds fewer bytes than its header claims");
}

TEST(ZipReader, StreamsAnEntryPieceByPieceAndChecksAtTheEnd) {
  std::string text;
  // The numbers take 238,890 digits and the commas 50,000 bytes, 288,890 in all, so reading in
  // pieces of 1000 needs at least 289 calls.
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + ",";
  ZipReader reader = open_bytes(ZipFixture().add("n.csv", text).add({.name = "bad", .data = text, .crc = 7}).bytes());
  for (const char* name : {"n.csv", "bad"}) {
    auto stream = reader.open_entry(std::string_view(name));
    ASSERT_TRUE(stream.ok());
    std::string got;
    uint8_t piece[1000];
    // Declared outside the loop because the last result matters after it: a zero for a clean end,
    // or the error of the failed check.
    CoreResult<size_t> n = size_t{0};
    while ((n = stream->read(piece)).ok() && *n > 0) got.append(reinterpret_cast<char*>(piece), *n);
    EXPECT_EQ(got, text);  // every byte arrives before the check
    // Only "bad" carries a wrong checksum, so its last read has to fail where that of "n.csv"
    // reports the end.
    EXPECT_EQ(n.ok(), std::string(name) == "n.csv");
  }
}

// An entry compared with bytes: equal data, whatever its checksum field says, is the
// same; any other data, size or damage is not, or fails as a read would.
TEST(ZipReader, AnEntryHoldsExactlyItsBytes) {
  // The text comes to 264,125 bytes, well over what a single small buffer would hold, so the
  // comparison has to work across pieces.
  std::string text;
  for (int i = 0; i < 40000; ++i) text += std::to_string(i * 7) + ";";
  std::string other = text;
  // Only the final ";" changes. The sizes stay equal, and a comparison that stopped early would
  // miss the difference.
  other.back() = '!';
  struct Case {
    const char* label;
    ZipFixtureEntry entry;
    std::string bytes;
    std::optional<bool> holds;  // none: a read failure
  };
  // The last two cases differ in when the shortage shows. Against 300,000 times "x", the first
  // byte, "0", already differs, so the answer is false before the data runs out. Against the full
  // text, the 1000 bytes held all match and the claimed size of 264,125 fits too, so only the
  // missing rest is left to find, and that is a failure rather than a plain no.
  const Case cases[] = {
      {"equal, deflated", {.name = "a", .data = text}, text, true},
      {"equal, stored", {.name = "a", .data = text, .deflate = false}, text, true},
      {"empty", {.name = "a", .data = ""}, "", true},
      {"the last byte differs", {.name = "a", .data = text}, other, false},
      {"the first byte differs, stored", {.name = "a", .data = other, .deflate = false}, "X" + other.substr(1), false},
      {"shorter", {.name = "a", .data = text}, text.substr(1), false},
      {"longer", {.name = "a", .data = text}, text + ";", false},
      {"equal bytes under a wrong checksum", {.name = "a", .data = text, .crc = 1234}, text, true},
      {"claims the size but holds less",
       {.name = "a", .data = text, .uncompressed_size = 300000},
       std::string(300000, 'x'),
       false},
      {"claims the size of what it is compared with but holds less",
       {.name = "a", .data = text.substr(0, 1000), .uncompressed_size = static_cast<std::uint32_t>(text.size())},
       text.substr(0, 1000) + text.substr(1000),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipReader reader = open_bytes(ZipFixture().add(c.entry).bytes());
    auto stream = reader.open_entry(std::string_view("a"));
    ASSERT_TRUE(stream.ok());
    auto holds = stream->holds(c.bytes);
    // Whether an answer came at all is checked first, because the value below may be looked at
    // only when there is one.
    ASSERT_EQ(holds.ok(), c.holds.has_value()) << (holds.ok() ? "" : holds.error().display());
    if (c.holds) {
      EXPECT_EQ(*holds, *c.holds);
    }
  }
  std::string damaged = ZipFixture().add("a", std::string(5000, 'z')).bytes();
  // The same two bytes are spoiled as in the damaged stream test: offset 31 is where the data of
  // "a" starts. Damage must come back as an error, not as false.
  damaged[30 + 1] = '\xFF';
  damaged[30 + 2] = '\xFF';
  ZipReader reader = open_bytes(damaged);
  auto stream = reader.open_entry(std::string_view("a"));
  ASSERT_TRUE(stream.ok());
  EXPECT_FALSE(stream->holds(std::string(5000, 'z')).ok());
}

TEST(ZipReader, RefusesWhatIsNoArchive) {
  EXPECT_EQ(open_error(""), "archive error: invalid Zip archive: Could not find central directory end");
  // This text is longer than the 22 bytes of an end record, so it is refused for lacking the
  // record and not merely for being short.
  EXPECT_EQ(open_error("%PDF-1.4 not a zip at all, just some text that is long enough"),
            "archive error: invalid Zip archive: Could not find central directory end");
  std::string good = ZipFixture().add("a.txt", "hello").add("b.txt", "world").bytes();
  // Cut into the central directory: the end record survives only if we keep it, so
  // move it up by deleting bytes between the data and the end.
  std::string cut = good.substr(0, good.size() - 22 - 10) + good.substr(good.size() - 22);
  // The end record was copied unchanged, so it still describes a directory ten bytes longer than
  // the one now in front of it.
  std::string error = open_error(cut);
  EXPECT_TRUE(error.starts_with("archive error: invalid Zip archive: ")) << error;
}

// An archive of `count` empty stored entries with names of `name_size` bytes.
std::string many_entries(std::size_t count, std::size_t name_size = 0) {
  ZipFixture archive;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    // The number comes first and the padding after it, so the names stay distinct at any length:
    // entry 7 with a size of 4 becomes "7nnn". With a size of 0 the bare number is kept.
    if (name.size() < name_size) name += std::string(name_size - name.size(), 'n');
    archive.add(std::move(name), "", false);
  }
  return archive.bytes();
}

// A central directory is held in memory, so its size is bounded before it is read: a
// book's archive holds far fewer entries than a backup's.
TEST(ZipReader, RefusesADirectoryBeyondItsLimits) {
  const std::string books = std::to_string(kBookZipLimits.entries);
  // One entry more than allowed is the smallest archive that must be refused; further down, an
  // archive of exactly the limit must open.
  const std::string over_entries = many_entries(kBookZipLimits.entries + 1);
  EXPECT_EQ(open_error(over_entries),
            "archive error: unsupported Zip archive: over the limit of " + books + " entries");
  // The same bytes open under the backup limits, which shows that the refusal comes from the
  // limits passed in and not from the archive.
  auto as_backup = ZipReader::open(memory_source(over_entries), kBackupZipLimits);
  ASSERT_TRUE(as_backup.ok()) << as_backup.error().display();
  EXPECT_EQ(as_backup->entries().size(), kBookZipLimits.entries + 1);
  EXPECT_EQ(open_bytes(many_entries(kBookZipLimits.entries)).entries().size(), kBookZipLimits.entries);

  // 257 names of 65,535 bytes pass 16 MiB; 256 do not.
  EXPECT_EQ(open_error(many_entries(257, 65535)),
            "archive error: unsupported Zip archive: over the limit of 16777216 bytes of entry names");
  // 256 × 65,535 is 16,776,960, which is 256 bytes below the limit of 16,777,216; one more name
  // brings it to 16,842,495.
  EXPECT_EQ(open_bytes(many_entries(256, 65535)).entries().size(), 256u);
  // Extra fields and comments count with the names.
  ZipFixture extras;
  // The names alone take 661 bytes here, so it is the 257 × 65,530 = 16,841,210 bytes of extra
  // fields that pass the limit. Each field stays below the 65,535 bytes its length can express.
  for (int i = 0; i < 257; ++i)
    extras.add(ZipFixtureEntry{.name = std::to_string(i), .deflate = false, .central_extra = std::string(65530, 'x')});
  std::string error = open_error(extras.bytes());
  EXPECT_TRUE(error.ends_with("over the limit of 16777216 bytes of entry names")) << error;
  auto refused = ZipReader::open(memory_source(extras.bytes()));
  ASSERT_FALSE(refused.ok());
  // Code that must tell a too large archive from a damaged one can ask this instead of comparing
  // texts.
  EXPECT_TRUE(is_archive_over_limits(refused.error()));
}

// Records that share bytes let a small file stand for any amount of data (a thousand
// records naming one deflated entry); no writer makes them, so they are damage.
TEST(ZipReader, RefusesEntriesThatShareBytes) {
  const std::string text(4000, 'o');
  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    const char* open_error;  // empty: the archive opens
    const char* read_error;  // reading "a" once it opens
  };
  const std::string overlaps = "archive error: invalid Zip archive: the data of a overlaps ";
  // In the stored case, 5 + 30 + 1 + 5 covers the data of "a" and then the header, name and data
  // of "b". In the last case, 200 extra bytes appear only in the local header of "a", so its data
  // really ends at 30 + 1 + 200 + 5 = 236, while the record of "b" points to 136. By the directory
  // alone, "a" needs just 36 bytes and nothing collides, so the overlap comes out only when "a" is
  // read.
  const Case cases[] = {
      {"two records name one local header",
       {{.name = "a", .data = text}, {.name = "b", .data = text, .header_of = 0}},
       "another entry",
       ""},
      {"a thousand records name one local header, each under its own name",
       [&] {
         std::vector<ZipFixtureEntry> many{{.name = "a", .data = text}};
         // The names p1 to p999 are all different, so the refusal cannot come from duplicate
         // names.
         for (int i = 1; i < 1000; ++i) many.push_back({.name = "p" + std::to_string(i), .data = text, .header_of = 0});
         return many;
       }(),
       "another entry", ""},
      {"stored data takes in the entry after it",
       {{.name = "a", .data = "hello", .deflate = false, .compressed_size = 5 + 30 + 1 + 5},
        {.name = "b", .data = "world", .deflate = false}},
       "another entry",
       ""},
      {"a record names a header inside the data before it",
       {{.name = "a", .data = text, .deflate = false}, {.name = "b", .data = "x", .offset_delta = -2000}},
       "another entry",
       ""},
      {"data runs into the central directory",
       {{.name = "a", .data = "hello", .deflate = false, .compressed_size = 100}},
       "the central directory",
       ""},
      {"a local header longer than its record takes in the entry after it",
       {{.name = "a", .data = "hello", .deflate = false, .local_extra = std::string(200, '\0')},
        {.name = "b", .data = "world", .deflate = false, .offset_delta = -100}},
       "",
       "what follows it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipFixture fixture;
    for (const ZipFixtureEntry& e : c.entries) fixture.add(e);
    // An empty text marks the case whose overlap opening cannot see; it must open and then fail on
    // reading.
    if (*c.open_error != '\0') {
      EXPECT_EQ(open_error(fixture.bytes()), overlaps + c.open_error);
    } else {
      ZipReader reader = open_bytes(fixture.bytes());
      EXPECT_EQ(read_error(reader, "a"), overlaps + c.read_error);
    }
  }
}

TEST(ZipReader, ReadsAnArchiveWithBytesInFrontOfIt) {
  ZipReader reader =
      open_bytes(ZipFixture().prefix(std::string(1000, '#')).add("a.txt", "shifted").comment("hi").bytes());
  // The two-byte comment makes the end record start 24 bytes before the end of the file, so
  // looking only at the last 22 bytes would not find it.
  EXPECT_EQ(*reader.read("a.txt", 100), "shifted");
  EXPECT_EQ(reader.comment(), "hi");
}

TEST(ZipReader, ReadsEntriesWithDataDescriptors) {
  ZipReader reader =
      open_bytes(ZipFixture()
                     .add({.name = "d.txt", .data = std::string(3000, 'd'), .flags = kFlagDataDescriptor})
                     .add("e", "e")
                     .bytes());
  // With this flag, the sizes and checksum follow the data. The second entry shows that those
  // additional bytes do not disturb what comes after them.
  EXPECT_EQ(*reader.read("d.txt", 3000), std::string(3000, 'd'));
  EXPECT_EQ(*reader.read("e", 1), "e");
}

TEST(ZipReader, TellsSymbolicLinksFromFiles) {
  ZipReader reader = open_bytes(
      ZipFixture()
          .add({.name = "link", .data = "target", .version_made_by = 0x031E, .external_attributes = 0120777u << 16})
          .add({.name = "file", .data = "x", .version_made_by = 0x031E, .external_attributes = 0100644u << 16})
          .bytes());
  // The high byte of 0x031E names Unix as the maker, which gives the upper 16 bits of the
  // attributes their meaning as a file mode: 0120000 is the type of a link, 0100000 that of a
  // regular file.
  EXPECT_TRUE(reader.entries()[0].is_symlink());
  EXPECT_FALSE(reader.entries()[0].is_file());
  EXPECT_TRUE(reader.entries()[1].is_file());
}

TEST(ZipReader, OpensFilesAndReportsMissingOnesAsIoErrors) {
  test::TempFolder folder;
  auto missing = ZipReader::open(folder / "nothing.zip");
  ASSERT_FALSE(missing.ok());
  // A missing file must keep the system's own error and not be reported as a damaged archive.
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
  ZipFixture().add("x", "y").write(folder / "a.zip");
  auto reader = ZipReader::open(folder / "a.zip");
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(*reader->read("x", 1), "y");
}

TEST(ZipReader, ReadsArchivesWrittenByInfoZip) {
  test::TempFolder folder;
  test::write_file(folder / "in/mimetype", "application/epub+zip");
  test::write_file(folder / "in/OEBPS/text.xhtml", std::string(10000, 't'));
  // Two runs fix the order and the methods: the first stores mimetype uncompressed (-0), the
  // second adds the folder at level 9. The -X option leaves out extra file attributes. The
  // commands are joined with &&, so a failure in any step shows in the exit status.
  std::string command =
      "cd '" + (folder / "in").string() + "' && zip -q -X0 ../out.zip mimetype && zip -q -rX9 ../out.zip OEBPS";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto reader = ZipReader::open(folder / "out.zip");
  ASSERT_TRUE(reader.ok()) << reader.error().display();
  EXPECT_EQ(reader->entries()[0].name, "mimetype");
  EXPECT_EQ(*reader->read("OEBPS/text.xhtml", 1 << 20), std::string(10000, 't'));
}

}  // namespace
}  // namespace kesta::zip
