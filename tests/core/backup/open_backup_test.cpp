/*
 * Opens backups from real files in a temporary folder, as Zip archives or as a loose manifest
 * beside its files, and checks both what is refused and which bytes an entry name leads to.
 * Opening finds and reads the manifest; the folder that holds it becomes the root under which
 * later entry names are looked up. The helpers turn an outcome into a string, so a table can
 * compare a success and an error in the same way. The last test runs copy_and_hash on its own,
 * with callbacks over strings in memory.
 */
#include "core/backup/open_backup.h"

#include <gtest/gtest.h>

#include "core/backup/manifest_reader.h"
#include "core/crypto/sha256.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/zip_builder.h"

namespace kesta {
namespace {

using test::TempFolder;
using test::ZipFixture;
using test::ZipFixtureEntry;

// The least that opens: version, app, date and a book list. Collections, series and settings are
// left out, so after opening they are empty or null.
const std::string kManifest = R"({"kesta_backup":1,"app":"1.3.0","created":"2025-03-14 09:26:53","books":[]})";

// The version is put in as raw JSON text, so a caller can pass a number, a quoted string or null.
std::string manifest_with(const std::string& version) {
  return R"({"kesta_backup":)" + version + R"(,"app":"1.3.0","created":"c","books":[]})";
}

// What opening answers: "" when it opens, else the displayed error.
std::string open_result(const std::filesystem::path& path) {
  auto opened = open_backup(path);
  return opened.ok() ? "" : opened.error().display();
}

// The entry's content, or the displayed error of reading it.
std::string entry_text(const OpenedBackup& backup, std::string_view name) {
  // Filled by the callback while the entry is read. If the reading fails, what was gathered is
  // dropped and the error returned instead, with "error: " in front to tell it from content.
  std::string text;
  auto read = read_backup_entry(backup, name, [&](const ReadBytes& read) {
    std::uint8_t buffer[4096];
    for (;;) {
      auto n = read(buffer);
      if (!n.ok()) return CopyOutcome{CopyOutcome::Kind::ReadFailed, 0, std::move(n).error()};
      // A read of 0 bytes is the end of the entry, not an error; without this check the loop would
      // not end.
      if (*n == 0) return CopyOutcome{CopyOutcome::Kind::Copied, text.size(), {}};
      text.append(reinterpret_cast<const char*>(buffer), *n);
    }
  });
  return read.ok() ? text : "error: " + read.error().display();
}

constexpr const char* kNotABackup = "This is not a backup made by Kesta";

TEST(OpenBackup, RefusesWhatIsNoBackupOfThisFormat) {
  TempFolder folder;
  struct Case {
    std::string name;
    ZipFixture archive;
    std::string error;  // "" when it opens
  };
  std::vector<Case> cases;
  cases.push_back({"top", ZipFixture().add("kesta-backup.json", kManifest), ""});
  cases.push_back({"no manifest", ZipFixture().add("Books/A/T.epub", "x"), kNotABackup});
  cases.push_back({"empty archive", ZipFixture(), kNotABackup});
  cases.push_back({"newer", ZipFixture().add("kesta-backup.json", manifest_with("2")),
                   "This backup was made by a newer Kesta. Update Kesta first"});
  // The version has to be written as an integer: 1.0 and 1e0 are refused although they equal 1.
  // The last value is 2 to the 64th, one more than a 64-bit unsigned integer holds. These give the
  // plain refusal, not the sentence about a newer Kesta that 2 gets.
  for (const char* version : {"0", "\"1\"", "1.0", "-1", "null", "1e0", "18446744073709551616"}) {
    cases.push_back({std::string("version ") + version, ZipFixture().add("kesta-backup.json", manifest_with(version)),
                     kNotABackup});
  }
  cases.push_back({"no version", ZipFixture().add("kesta-backup.json", R"({"app":"1.3.0"})"), kNotABackup});
  cases.push_back({"a list", ZipFixture().add("kesta-backup.json", "[1]"), kNotABackup});
  cases.push_back({"byte-order mark", ZipFixture().add("kesta-backup.json", "\xEF\xBB\xBF" + kManifest), kNotABackup});
  cases.push_back({"text after", ZipFixture().add("kesta-backup.json", kManifest + " x"), kNotABackup});
  cases.push_back({"white space after", ZipFixture().add("kesta-backup.json", kManifest + " \r\n\t"), ""});
  cases.push_back({"no books", ZipFixture().add("kesta-backup.json", R"({"kesta_backup":1,"app":"a","created":"c"})"),
                   "json error: missing field `books`"});
  cases.push_back({"mac folder only", ZipFixture().add("__MACOSX/kesta-backup.json", kManifest), kNotABackup});
  cases.push_back({"backslash folder", ZipFixture().add("Backup\\kesta-backup.json", kManifest), kNotABackup});
  cases.push_back({"upper case", ZipFixture().add("KESTA-BACKUP.JSON", kManifest), kNotABackup});
  // Bit 0 of the Zip flags marks an entry as encrypted. This case and the next name the archive's
  // own fault, since the manifest was found but could not be read.
  cases.push_back({"encrypted manifest",
                   ZipFixture().add(ZipFixtureEntry{.name = "kesta-backup.json", .data = kManifest, .flags = 1}),
                   "archive error: unsupported Zip archive: Password required to decrypt file"});
  cases.push_back({"bad manifest checksum",
                   ZipFixture().add(ZipFixtureEntry{.name = "kesta-backup.json", .data = kManifest, .crc = 1234}),
                   "archive error: invalid Zip archive: Invalid checksum of kesta-backup.json"});
  for (Case& c : cases) {
    std::filesystem::path path = folder / (c.name + ".zip");
    c.archive.write(path);
    EXPECT_EQ(open_result(path), c.error) << c.name;
  }

  // A file of no bytes is not the same as the empty archive above, which has a valid end record;
  // both get the same answer. A file that does not exist, below, gives the system's error instead.
  test::write_file(folder / "empty.zip", "");
  EXPECT_EQ(open_result(folder / "empty.zip"), kNotABackup);
  test::write_file(folder / "paper.zip", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n%%EOF\n");
  EXPECT_EQ(open_result(folder / "paper.zip"), kNotABackup);
  EXPECT_EQ(open_result(folder / "missing.zip"), "io error: No such file or directory (os error 2)");
}

// A backup's central directory is bounded like a book's, by a larger limit: such an
// archive is refused for its size with the reader's sentence, before anything is read.
TEST(OpenBackup, RefusesAnArchiveOfMoreEntriesThanABackupHolds) {
  TempFolder folder;
  // Python's zipfile writes the Zip64 end records an archive of this many entries needs.
  auto made = test::run_tool(
      "python3 -c 'import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
      "    z.writestr(\"kesta-backup.json\", \"{}\")\n"
      "    for i in range(int(sys.argv[2])): z.writestr(f\"Books/A/{i}.epub\", b\"\")' " +
      test::quoted(folder / "wide.zip") + " " + std::to_string(zip::kBackupZipLimits.entries));
  // The archive now holds the manifest and as many books as the limit, one entry too many. Its
  // manifest is a bare {}, which would be refused as no backup, so the sentence about entries
  // shows that the limit is checked first.
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(open_result(folder / "wide.zip"), "archive error: unsupported Zip archive: over the limit of " +
                                                  std::to_string(zip::kBackupZipLimits.entries) + " entries");
}

// A manifest past its bounds ends with one sentence and is not read whole: an entry that
// claims more than the bound is not inflated, a loose file larger than it is not read,
// and a book longer than any a library can hold stops the reading where it ends.
TEST(OpenBackup, RefusesAManifestLargerThanKestaReads) {
  TempFolder folder;
  const std::string too_large = "This backup's kesta-backup.json is larger than Kesta reads";
  // The data is the short valid manifest; just the size claimed for it is a byte over the limit.
  // The refusal therefore rests on the claim and not on a count of inflated bytes.
  ZipFixture()
      .add(ZipFixtureEntry{.name = "kesta-backup.json",
                           .data = kManifest,
                           .uncompressed_size = static_cast<uint32_t>(kManifestTextLimit + 1)})
      .write(folder / "claims.zip");
  EXPECT_EQ(open_result(folder / "claims.zip"), too_large);

  test::write_file(folder / "loose" / "kesta-backup.json", kManifest);
  // Growing the file fills it with zero bytes after the valid manifest. Reading it would give a
  // different refusal, so the sentence shows that the size was looked at first.
  std::filesystem::resize_file(folder / "loose" / "kesta-backup.json", kManifestTextLimit + 1);
  EXPECT_EQ(open_result(folder / "loose" / "kesta-backup.json"), too_large);

  // A book's texts and lists are cut as they are read (an older backup's long
  // description reads); what cannot be cut still counts whole against the bound: here a
  // member of 16 MiB of digits, and one of 16 MiB of short members.
  const std::string book_head =
      R"({"kesta_backup":1,"app":"a","created":"c","books":[{"uuid":"6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b",)"
      R"("added_at":"a","metadata":{"title":"T","authors":[],"identifiers":[],"tags":[]},"files":[],)";
  std::string many_members = R"("x":{)";
  // Adds members such as "0":0,"1":0 until the text is longer than the element limit. The comma
  // goes before each one but the first, and the object's closing brace is added where the string
  // is used.
  for (std::size_t i = 0; many_members.size() <= kManifestElementLimit; ++i)
    many_members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  for (const std::string& member : {R"("n":)" + std::string(kManifestElementLimit, '1'), many_members + "}"}) {
    // Closes the book, the list and the manifest, so the text is well-formed and its length is the
    // one reason to refuse it.
    ZipFixture().add("kesta-backup.json", book_head + member + "}]}").write(folder / "long.zip");
    EXPECT_EQ(open_result(folder / "long.zip"), too_large);
  }
}

TEST(OpenBackup, FindsTheRootAndReadsEntriesByTheirComposedNames) {
  TempFolder folder;
  // The same visible name in two encodings: e followed by the combining accent CC 81, and the
  // single character C3 A9. The archive stores the first, and a lookup by either has to find it.
  const std::string nfd = "Books/Jose\xCC\x81/Cafe\xCC\x81.epub";  // decomposed é
  const std::string nfc = "Books/Jos\xC3\xA9/Caf\xC3\xA9.epub";    // composed é
  // The manifest in MyBackup makes that folder the root, although the one in old comes earlier in
  // the archive and has version 2: the one nearer the top is taken. Two entries share a name to
  // show that the later one is read. Byte 82 is é in code page 437, and the name with backslashes
  // is an entry of its own, not another spelling of Books/A/T.epub.
  ZipFixture()
      .add("outside.epub", "outside")
      .add("MyBackup/Books/A/T.epub", "first", false)
      .add("MyBackup/Books/A/T.epub", "second", false)
      .add("MyBackup/" + nfd, "accented", false)
      .add(ZipFixtureEntry{.name = "MyBackup/Books/caf\x82.epub", .data = "cp437", .deflate = false})
      .add("MyBackup/Books\\A\\T.epub", "backslashes", false)
      .add(ZipFixtureEntry{.name = "MyBackup/locked.epub", .data = "secret", .deflate = false, .flags = 1})
      .add(ZipFixtureEntry{.name = "MyBackup/squeezed.epub", .data = "bz", .deflate = false, .method = 12})
      .add(ZipFixtureEntry{.name = "MyBackup/broken.epub", .data = "damaged", .deflate = false, .crc = 7})
      .add("MyBackup/old/kesta-backup.json", manifest_with("2"))
      .add("MyBackup/kesta-backup.json", kManifest)
      .write(folder / "b.zip");
  auto opened = open_backup(folder / "b.zip");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  const OpenedBackup& backup = *opened;
  EXPECT_EQ(entry_text(backup, "Books/A/T.epub"), "second");
  EXPECT_EQ(entry_text(backup, nfc), "accented");
  EXPECT_EQ(entry_text(backup, nfd), "accented");
  EXPECT_EQ(entry_text(backup, "Books/caf\xC3\xA9.epub"), "cp437");
  EXPECT_EQ(entry_text(backup, "Books\\A\\T.epub"), "backslashes");
  // The entry is in the archive but outside the root, so its bare name does not find it, and
  // neither does a name that climbs out with "..".
  EXPECT_EQ(entry_text(backup, "outside.epub"), "error: its file is not in the backup");
  EXPECT_EQ(entry_text(backup, "../outside.epub"), "error: its file is not in the backup");
  EXPECT_EQ(entry_text(backup, "locked.epub"),
            "error: archive error: unsupported Zip archive: Password required to decrypt file");
  EXPECT_TRUE(entry_text(backup, "squeezed.epub").starts_with("error: archive error: unsupported Zip archive"))
      << entry_text(backup, "squeezed.epub");
  // The message has the full name in the archive, root folder included, not the name that was
  // asked for.
  EXPECT_EQ(entry_text(backup, "broken.epub"),
            "error: archive error: invalid Zip archive: Invalid checksum of MyBackup/broken.epub");
  EXPECT_EQ(backup.manifest.created, "2025-03-14 09:26:53");
  EXPECT_TRUE(backup.manifest.collections.empty());
  EXPECT_TRUE(backup.manifest.settings.is_null());

  // Of two manifests in folders, the one earlier in the directory wins.
  ZipFixture()
      .add("b/kesta-backup.json", manifest_with("2"))
      .add("a/kesta-backup.json", kManifest)
      .write(folder / "two.zip");
  // The manifest in b has version 2 and the one in a would open, so this sentence tells which of
  // the two was chosen.
  EXPECT_EQ(open_result(folder / "two.zip"), "This backup was made by a newer Kesta. Update Kesta first");
}

TEST(OpenBackup, ALooseManifestReadsPlainRelativeNamesBelowItsFolderOnly) {
  TempFolder folder;
  test::write_file(folder / "unpacked" / "Backup.JSON", kManifest);
  test::write_file(folder / "unpacked" / "Books" / "A" / "T.epub", "book");
  // The file really exists beside the unpacked folder, so when "../secret.txt" is refused below,
  // the cause is the form of the name and not a missing file.
  test::write_file(folder / "secret.txt", "outside");
  test::write_file(folder / ".json", kManifest);
  auto opened = open_backup(folder / "unpacked" / "Backup.JSON");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_FALSE(opened->archive);
  EXPECT_EQ(entry_text(*opened, "Books/A/T.epub"), "book");
  // Refused although the path would lead back inside the folder: a name with ".." or backslashes
  // is not resolved first and judged afterwards.
  EXPECT_EQ(entry_text(*opened, "Books\\A\\..\\A\\T.epub"), "error: its file is not in the backup");
  for (std::string refused : {"../secret.txt", "Books/../../secret.txt", "/etc/passwd", "./Books/A/T.epub",
                              "C:\\secret.txt", "\\\\server\\share\\x", "Books/missing.epub"}) {
    EXPECT_EQ(entry_text(*opened, refused), "error: its file is not in the backup") << refused;
  }
  // A file named only ".json" is taken for an archive.
  EXPECT_EQ(open_result(folder / ".json"), kNotABackup);
}

TEST(CopyAndHash, CopiesInPiecesAndHashesEveryByte) {
  std::string source(300000, '\0');
  // The bytes follow a pattern that repeats after 256 and takes each value once in that span, zero
  // included, so a piece that was lost, moved or cut at a zero byte would change the copy.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7);
  std::size_t at = 0;
  std::vector<std::size_t> pieces;
  // Notes the size of the buffer offered rather than the bytes returned, because the buffer is
  // what the copying has to keep bounded.
  ReadBytes read = [&](std::span<std::uint8_t> out) -> CoreResult<std::size_t> {
    pieces.push_back(out.size());
    std::size_t n = std::min(out.size(), source.size() - at);
    std::memcpy(out.data(), source.data() + at, n);
    at += n;
    return n;
  };
  std::string copy;
  WriteBytes write = [&](std::span<const std::uint8_t> bytes) -> CoreResult<void> {
    copy.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  };
  Sha256 digest;
  CopyOutcome outcome = copy_and_hash(read, write, digest);
  EXPECT_EQ(outcome.kind, CopyOutcome::Kind::Copied);
  EXPECT_EQ(outcome.bytes, 300000u);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(digest.finish_hex(), sha256_hex(source));
  // With at most 131072 bytes a read, the 300000 bytes need at least three: two full ones make
  // 262144, and 37856 are left.
  for (std::size_t piece : pieces) EXPECT_LE(piece, 131072u);

  // Both callbacks refer to these variables, so emptying the source and setting the offset back
  // prepares them for another run. A copy of nothing has to give the digest of an empty string.
  source.clear();
  at = 0;
  Sha256 empty;
  EXPECT_EQ(copy_and_hash(read, write, empty).bytes, 0u);
  EXPECT_EQ(empty.finish_hex(), sha256_hex(std::string()));

  WriteBytes full = [](std::span<const std::uint8_t>) -> CoreResult<void> { return fail(io_error_from_errno(ENOSPC)); };
  // There has to be something to write, or the failing callback would not be reached.
  source = "abc";
  at = 0;
  CopyOutcome failed = copy_and_hash(read, full, digest);
  // The outcome keeps a failed write apart from a failed read and carries the callback's own error
  // unchanged; 28 is the number of ENOSPC on Linux.
  EXPECT_EQ(failed.kind, CopyOutcome::Kind::WriteFailed);
  EXPECT_EQ(failed.error.display(), "io error: No space left on device (os error 28)");
}

}  // namespace
}  // namespace kesta
