/*
 * Checks how a file's format and protection are told from its name, its first bytes and the
 * declarations packed inside it. Most cases go through one fixture helper that writes the given
 * bytes under the given name, runs the detection on that path and folds the answer into a short
 * string such as "epub/drm +note", so a table row needs only a name, some bytes and the expected
 * text. The small XML builders nest inside each other to make encryption declarations, well formed
 * or deliberately broken. The last test calls the declaration reader directly, with no archive
 * around it.
 */
#include "core/format/detect_format.h"

#include <gtest/gtest.h>

#include "tests/support/epub_builder.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

using test::TempFolder;

// The two algorithm names that only scramble embedded fonts. A declaration that uses nothing else
// leaves the book readable, so it must come out as none and not as drm.
const std::string kIdpf = "http://www.idpf.org/2008/embedding";
const std::string kAdobe = "http://ns.adobe.com/pdf/enc#RC";

// The prefix enc is declared on this element, so a method built by the helper below resolves only
// when it is passed in here.
std::string encrypted_data(const std::string& method_xml) {
  return "<enc:EncryptedData xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">" + method_xml +
         "<enc:CipherData><enc:CipherReference URI=\"OEBPS/font.otf\"/></enc:CipherData></enc:EncryptedData>";
}
// The algorithm is pasted in unescaped, which lets a case pass character references, or an entity
// that does not exist, straight to the parser.
std::string method(const std::string& algorithm) { return "<enc:EncryptionMethod Algorithm=\"" + algorithm + "\"/>"; }
std::string encryption_xml(const std::string& body) {
  return "<?xml version=\"1.0\"?><encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">" + body +
         "</encryption>";
}

class DetectFormat : public ::testing::Test {
 protected:
  // Answers "format/protection", with " +note" when a note came along, or "error: " and the
  // message. The file is really written first, so a missing file cannot be tested through here.
  std::string detect(const std::string& name, const std::string& bytes) {
    test::write_file(folder_ / name, bytes);
    auto found = detect_format(folder_ / name);
    if (!found.ok()) return "error: " + found.error().display();
    std::string out = std::string(to_text(found->format)) + "/" + std::string(to_text(found->protection));
    if (found->note) out += " +note";
    // Checked on every successful detection, whatever the case is about: a note is there exactly
    // when the protection is drm, and its text is the one constant.
    EXPECT_EQ(found->note.has_value(), found->protection == Protection::drm);
    if (found->note) {
      EXPECT_EQ(*found->note, kDrmNote);
    }
    return out;
  }
  // An empty list gives the fixture's own book unchanged, which is the plain case expected to be
  // epub/none.
  std::string epub_with(const std::vector<std::pair<std::string, std::string>>& files) {
    test::EpubFixture epub;
    for (const auto& [name, data] : files) epub.file(name, data);
    return epub.bytes();
  }
  TempFolder folder_;
};

TEST_F(DetectFormat, TakesTheFormatFromTheExtension) {
  std::string text = "plain words, no signature";
  struct Case {
    std::string name, expected;
  };
  // The text matches no signature, so the extension alone decides. Case is ignored, only the last
  // extension counts (a.tar.txt is txt), and a name that is just ".epub" has no extension. Formats
  // that need a look inside answer unknown protection, because these bytes cannot be read as such
  // a container.
  std::vector<Case> cases = {
      {"a.pdf", "pdf/none"},
      {"a.txt", "txt/none"},
      {"a.cbr", "cbr/none"},
      {"a.EPUB", "epub/unknown"},
      {"a.cbz", "cbz/unknown"},
      {"a.mobi", "mobi/unknown"},
      {"a.prc", "mobi/unknown"},
      {"a.azw", "azw3/unknown"},
      {"a.kfx", "azw3/unknown"},
      {"a.AZW3", "azw3/unknown"},
      {"a.epub3", "unknown/unknown"},
      {"a.htm", "unknown/unknown"},
      {".epub", "unknown/unknown"},
      {"noext", "unknown/unknown"},
      {"a.", "unknown/unknown"},
      {"a.tar.txt", "txt/none"},
      {"a.\xFF\xFE", "unknown/unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.name, text), c.expected) << c.name;
  EXPECT_EQ(detect("DRM note.txt", text), "txt/none");
  EXPECT_EQ(std::string(kDrmNote).size(), 86u);
}

// A PDF signature beats any extension, while a ZIP signature makes an epub only where the
// extension names no known format: book.txt stays txt. Three bytes of either signature are too few
// to count, and a ZIP signature with no archive behind it gives unknown protection, not an error.
TEST_F(DetectFormat, LetsTheFirstBytesDecide) {
  std::string pdf = test::pdf_bytes();
  std::string zip = test::ZipFixture().add("a.txt", "x").bytes();
  EXPECT_EQ(detect("renamed.epub", pdf), "pdf/none");
  EXPECT_EQ(detect("renamed.mobi", pdf), "pdf/none");
  EXPECT_EQ(detect(".epub", pdf), "pdf/none");
  EXPECT_EQ(detect(".epub", zip), "epub/none");
  EXPECT_EQ(detect("archive", zip), "epub/none");
  EXPECT_EQ(detect("book.txt", zip), "txt/none");
  EXPECT_EQ(detect("book.mobi", zip), "mobi/unknown");  // read as a PalmDB, which it is not
  EXPECT_EQ(detect("tiny.pdf", "%PD"), "pdf/none");
  EXPECT_EQ(detect("tiny", "PK\x03"), "unknown/unknown");
  EXPECT_EQ(detect("empty.epub", ""), "epub/unknown");
  EXPECT_EQ(detect("broken.epub", "PK\x03\x04 but no archive follows"), "epub/unknown");
}

TEST_F(DetectFormat, ReadsThePalmDocEncryption) {
  EXPECT_EQ(detect("a.mobi", test::palmdb_bytes(0)), "mobi/none");
  EXPECT_EQ(detect("a.azw3", test::palmdb_bytes(1)), "azw3/drm +note");
  EXPECT_EQ(detect("a.prc", test::palmdb_bytes(2)), "mobi/drm +note");
  // The cut and altered copies start from an encrypted book, so a reader that trusted a damaged
  // header could show up as drm instead of unknown.
  std::string db = test::palmdb_bytes(2);
  EXPECT_EQ(detect("short.mobi", db.substr(0, 77)), "mobi/unknown");
  EXPECT_EQ(detect("no-list.mobi", db.substr(0, 80)), "mobi/unknown");
  std::string no_records = db;
  // Bytes 76 and 77 hold the record count, high byte first; clearing the low one leaves no record
  // 0 to read.
  no_records[77] = 0;
  EXPECT_EQ(detect("no-records.mobi", no_records), "mobi/unknown");
  // 78 bytes of header, 8 for one record entry and 2 of padding put record 0 at byte 88; the 15
  // bytes left of it are one short of the 16-byte PalmDOC header.
  EXPECT_EQ(detect("cut-record.mobi", db.substr(0, 78 + 8 + 2 + 15)), "mobi/unknown");
  std::string far = db;
  // The offset is stored high byte first, so this one byte moves it to 0x7F000000 or more, past
  // two thousand million.
  far[78] = '\x7F';  // record 0 claimed far beyond the end of the file
  EXPECT_EQ(detect("far.azw", far), "azw3/unknown");
}

TEST_F(DetectFormat, ReadsTheDrmDeclarationsOfArchives) {
  std::string font_only = encryption_xml(encrypted_data(method(kIdpf)) + encrypted_data(method(kIdpf)));
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
  };
  // The answer is none only when there is encrypted data and its methods all name a font
  // algorithm. No data at all, a second method for one piece of data, or a method without a plain
  // Algorithm attribute gives drm. Character references are decoded before comparing.
  std::vector<Case> cases = {
      {"plain", {}, "epub/none"},
      {"fonts only", {{"META-INF/encryption.xml", font_only}}, "epub/none"},
      {"adobe fonts", {{"META-INF/encryption.xml", encryption_xml(encrypted_data(method(kAdobe)))}}, "epub/none"},
      {"rights", {{"META-INF/rights.xml", "<rights/>"}}, "epub/drm +note"},
      {"rights and fonts",
       {{"META-INF/rights.xml", "<rights/>"}, {"META-INF/encryption.xml", font_only}},
       "epub/drm +note"},
      {"one real cipher",
       {{"META-INF/encryption.xml",
         encryption_xml(encrypted_data(method(kIdpf)) +
                        encrypted_data(method("http://www.w3.org/2001/04/xmlenc#aes128-cbc")))}},
       "epub/drm +note"},
      {"empty declaration", {{"META-INF/encryption.xml", ""}}, "epub/drm +note"},
      {"no EncryptedData", {{"META-INF/encryption.xml", encryption_xml("")}}, "epub/drm +note"},
      {"extra method in a key",
       {{"META-INF/encryption.xml", encryption_xml(encrypted_data(method(kIdpf) + "<KeyInfo><EncryptedKey>" +
                                                                  method(kIdpf) + "</EncryptedKey></KeyInfo>"))}},
       "epub/drm +note"},
      {"method without algorithm",
       {{"META-INF/encryption.xml", encryption_xml(encrypted_data("<EncryptionMethod/>"))}},
       "epub/drm +note"},
      {"prefixed algorithm attribute",
       {{"META-INF/encryption.xml",
         encryption_xml(encrypted_data("<EncryptionMethod x:Algorithm=\"" + kIdpf + "\"/>"))}},
       "epub/drm +note"},
      {"two algorithms, the last decides",
       {{"META-INF/encryption.xml",
         encryption_xml(encrypted_data("<EncryptionMethod Algorithm=\"other\" Algorithm=\"" + kIdpf + "\"/>"))}},
       "epub/none"},
      {"escaped algorithm",
       {{"META-INF/encryption.xml",
         encryption_xml(encrypted_data(method("http:&#x2F;&#x2F;www.idpf.org&#47;2008&#47;embedding")))}},
       "epub/none"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect("book.epub", epub_with(c.files)), c.expected) << c.label;
  // A comic archive is judged the same way.
  EXPECT_EQ(detect("comic.cbz", test::cbz_bytes()), "cbz/none");
  // The rights file is empty here: its presence is enough.
  EXPECT_EQ(detect("comic.cbz", test::ZipFixture().add("META-INF/rights.xml", "").add("1.jpg", "x").bytes()),
            "cbz/drm +note");
}

TEST_F(DetectFormat, ReportsUnreadableDeclarations) {
  // The position counts from zero: the two opening tags take 12 and 15 bytes, so the closing tag
  // starts at byte 27.
  EXPECT_EQ(detect("bad.epub", epub_with({{"META-INF/encryption.xml", "<encryption><EncryptedData></encryption>"}})),
            "error: xml error: the closing tag </encryption> at byte 27 does not match </EncryptedData>");
  EXPECT_EQ(detect("bad.epub",
                   epub_with({{"META-INF/encryption.xml", encryption_xml("<EncryptionMethod Algorithm=oops/>")}})),
            "error: xml error: the value of attribute 'Algorithm' is not in quotes");
  EXPECT_EQ(
      detect("bad.epub", epub_with({{"META-INF/encryption.xml", encryption_xml(encrypted_data(method("&bogus;")))}})),
      "error: xml error: unrecognized entity &bogus;");
  // 0xC3 opens a two-byte UTF-8 sequence that never ends.
  EXPECT_EQ(detect("bad.epub", epub_with({{"META-INF/encryption.xml", "\xC3"}})),
            "error: io error: stream did not contain valid UTF-8");
  // An unopenable rights.xml counts as absent; an unopenable encryption.xml is an error.
  EXPECT_EQ(
      detect("locked.epub", test::ZipFixture().add({.name = "META-INF/rights.xml", .data = "", .flags = 1}).bytes()),
      "epub/none");
  // Bit 0 of the ZIP flags marks an entry as encrypted, so it cannot be opened without a password.
  EXPECT_EQ(detect("locked.epub",
                   test::ZipFixture().add({.name = "META-INF/encryption.xml", .data = "", .flags = 1}).bytes()),
            "error: archive error: unsupported Zip archive: Password required to decrypt file");
  auto missing = detect_format(folder_ / "nothing.epub");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
}

TEST(ReadEncryptionXml, CountsDataAndMethodsByLocalName) {
  EXPECT_EQ(*read_encryption_xml("<e><x:EncryptedData><x:EncryptionMethod Algorithm=\"" + kIdpf +
                                 "\"/></x:EncryptedData></e>"),
            Protection::none);
  // The method stands beside the data, not inside it, and still counts.
  EXPECT_EQ(*read_encryption_xml("<e><EncryptedData/><EncryptionMethod Algorithm=\"" + kAdobe + "\"/></e>"),
            Protection::none);
  // One trailing space makes it another algorithm: names are compared exactly, without trimming.
  EXPECT_EQ(*read_encryption_xml("<e><EncryptedData/><EncryptionMethod Algorithm=\"" + kAdobe + " \"/></e>"),
            Protection::drm);
}

}  // namespace
}  // namespace kesta
