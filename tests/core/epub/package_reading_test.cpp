/*
 * Checks the reading side of an EPUB: container.xml gives the package path, hrefs are resolved
 * against that path, the cover is looked up in the manifest and the archive, and metadata is
 * parsed from the package. Archives are built in memory, and small helpers turn a result into a
 * string or a Metadata value so that a case fits on one line. Many cases settle which of several
 * competing elements wins, a rule that differs by field.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/epub/container.h"
#include "core/epub/cover.h"
#include "core/epub/href.h"
#include "core/epub/opf_metadata.h"
#include "core/zip/zip_reader.h"
#include "tests/support/epub_builder.h"

namespace kesta::epub {
namespace {

using test::EpubFixture;
using test::ZipFixture;

zip::ZipReader archive_of(const std::string& bytes) {
  auto reader = zip::ZipReader::open(zip::memory_source(bytes));
  EXPECT_TRUE(reader.ok());
  return std::move(reader).value();
}

// Folds success and failure into one string; the "error: " prefix keeps a message apart from a
// path.
std::string container_result(const std::string& container_xml) {
  zip::ZipReader archive = archive_of(ZipFixture().add("META-INF/container.xml", container_xml).bytes());
  auto path = read_container(archive);
  return path.ok() ? *path : "error: " + path.error().display();
}

TEST(ReadContainer, TakesTheFirstRootfileWithAFullPath) {
  EXPECT_EQ(container_result(test::container_text("OEBPS/content.opf")), "OEBPS/content.opf");
  EXPECT_EQ(container_result(
                "<container><rootfiles><rootfile media-type=\"x\"/>"
                "<rootfile full-path=\"OPS/package.opf\"/><rootfile full-path=\"other.opf\"/></rootfiles></container>"),
            "OPS/package.opf");
  // The attribute value is returned as written: the entity is not decoded, and in the next case
  // the spaces are not trimmed.
  EXPECT_EQ(container_result("<container><rootfile full-path=\"a&amp;b.opf\"/></container>"), "a&amp;b.opf");
  EXPECT_EQ(container_result("<container><rootfile full-path=\" spaced.opf \"></rootfile></container>"),
            " spaced.opf ");
  // A malformed attribute before it is passed over; a repeated one does not replace the first.
  EXPECT_EQ(container_result("<container><rootfile bad full-path=\"a.opf\" full-path=\"b.opf\"/></container>"),
            "a.opf");
  // Errors after the rootfile do not matter; the search has ended.
  EXPECT_EQ(container_result("<container><rootfile full-path=\"a.opf\"/></wrong>"), "a.opf");
}

TEST(ReadContainer, ReportsEachKindOfFailure) {
  // The element name is compared with its prefix, so ocf:rootfile is not a rootfile.
  EXPECT_EQ(container_result("<container><ocf:rootfile full-path=\"a.opf\"/></container>"),
            "error: no rootfile in container.xml");
  EXPECT_EQ(container_result("<container><rootfile media-type=\"x\"/></container>"),
            "error: no rootfile in container.xml");
  // The offset is that of the wrong end tag: both start tags before it take 11 bytes each, which
  // makes 22.
  EXPECT_EQ(container_result("<container><rootfiles></container>"),
            "error: xml error: the closing tag </container> at byte 22 does not match </rootfiles>");
  EXPECT_EQ(container_result("<container>\xFF</container>"), "error: io error: stream did not contain valid UTF-8");

  zip::ZipReader no_container = archive_of(ZipFixture().add("mimetype", "application/epub+zip", false).bytes());
  EXPECT_EQ(read_container(no_container).error().display(), "archive error: specified file not found in archive");
  // The wrong checksum is noticed when the entry is read, so the archive itself still opens.
  zip::ZipReader damaged = archive_of(
      ZipFixture().add({.name = "META-INF/container.xml", .data = test::container_text("a.opf"), .crc = 99}).bytes());
  EXPECT_EQ(read_container(damaged).error().display(),
            "io error: invalid Zip archive: Invalid checksum of META-INF/container.xml");
}

TEST(ResolveHref, NormalisesThenDecodes) {
  struct Case {
    std::string package, href, as_written, decoded;
  };
  // The href is joined to the package's folder and its dot segments are resolved: from
  // OEBPS/Text/, "../Images/cover.jpg" gives OEBPS/Images/cover.jpg. Steps above the root are
  // dropped, and a leading slash still means the package's folder. Decoding comes second, so an
  // encoded %2E%2E is not resolved as a step up. Incomplete escapes such as "x%4" stay as they
  // are, and bytes that are not UTF-8 become U+FFFD.
  std::vector<Case> cases = {
      {"OEBPS/Text/content.opf", "../Images/cover.jpg", "OEBPS/Images/cover.jpg", "OEBPS/Images/cover.jpg"},
      {"OEBPS/content.opf", "images/my%20cover.jpg", "OEBPS/images/my%20cover.jpg", "OEBPS/images/my cover.jpg"},
      {"content.opf", "../../../c.jpg", "c.jpg", "c.jpg"},
      {"OEBPS/content.opf", "/images/c.jpg", "OEBPS/images/c.jpg", "OEBPS/images/c.jpg"},
      {"OEBPS/content.opf", "./a//b/./c.png", "OEBPS/a/b/c.png", "OEBPS/a/b/c.png"},
      {"OEBPS/content.opf", "x%4", "OEBPS/x%4", "OEBPS/x%4"},
      {"OEBPS/content.opf", "x%zz%+5", "OEBPS/x%zz%+5", "OEBPS/x%zz%+5"},
      {"OEBPS/content.opf", "%2E%2E/a%2Fb.jpg", "OEBPS/%2E%2E/a%2Fb.jpg", "OEBPS/../a/b.jpg"},
      {"OEBPS/content.opf", "%C3%A9t%c3%a9.jpg", "OEBPS/%C3%A9t%c3%a9.jpg", "OEBPS/été.jpg"},
      {"OEBPS/content.opf", "bad%FF.jpg", "OEBPS/bad%FF.jpg", "OEBPS/bad\xEF\xBF\xBD.jpg"},
      {"OEBPS/content.opf", "a\\b.jpg#frag?q", "OEBPS/a\\b.jpg#frag?q", "OEBPS/a\\b.jpg#frag?q"},
      {"OEBPS/content.opf", "", "OEBPS", "OEBPS"},
  };
  for (const Case& c : cases) {
    HrefPaths paths = resolve_href(c.package, c.href);
    EXPECT_EQ(paths.as_written, c.as_written) << c.href;
    EXPECT_EQ(paths.decoded, c.decoded) << c.href;
  }
}

// Tells three outcomes apart: a path, "none" when no cover is declared, and an error when a
// declared one cannot be used.
std::string cover_result(const EpubFixture& epub) {
  zip::ZipReader archive = archive_of(epub.bytes());
  auto cover = find_epub_cover(archive, epub.package_document(), epub.package_path);
  if (!cover.ok()) return "error: " + cover.error().display();
  return cover->value_or("none");
}

TEST(FindEpubCover, FindsCoversDeclaredEitherWay) {
  EpubFixture epub;
  // Both images exist in the archive, so the cases below depend on which one is declared and not
  // on what can be found.
  epub.file("OEBPS/images/cover.jpg", test::jpeg_bytes()).file("OEBPS/images/other.jpg", test::jpeg_bytes("o"));

  // The properties are a list split at whitespace, so the double space and the other token do no
  // harm.
  epub.manifest_xml =
      "<item id=\"c\" href=\"images/cover.jpg\" media-type=\"image/jpeg\" properties=\"nav  cover-image\"/>";
  EXPECT_EQ(cover_result(epub), "OEBPS/images/cover.jpg");

  // EPUB 2: a meta names the item; the last meta with a content counts, an empty one is ignored.
  epub.metadata_xml =
      "<meta name=\"cover\" content=\"x\"/><meta name=\"cover\" content=\"c\"/><meta name=\"cover\" content=\"\"/>";
  epub.manifest_xml = "<item id=\"c\" href=\"images/cover.jpg\" media-type=\"image/jpeg\"/>";
  EXPECT_EQ(cover_result(epub), "OEBPS/images/cover.jpg");

  // The cover-image property wins over a meta naming another item, even one before it.
  epub.metadata_xml = "<meta name=\"cover\" content=\"o\"/>";
  epub.manifest_xml =
      "<item id=\"o\" href=\"images/other.jpg\"/><item id=\"c\" href=\"images/cover.jpg\" properties=\"cover-image\"/>";
  EXPECT_EQ(cover_result(epub), "OEBPS/images/cover.jpg");

  // A token that only contains the word does not count; a meta naming no item gives none.
  epub.metadata_xml = "<meta name=\"cover\" content=\"missing-id\"/>";
  epub.manifest_xml = "<item id=\"c\" href=\"images/cover.jpg\" properties=\"cover-images\"/>";
  EXPECT_EQ(cover_result(epub), "none");
  epub.metadata_xml = "<dc:title>No cover</dc:title>";
  EXPECT_EQ(cover_result(epub), "none");
}

TEST(FindEpubCover, TriesTheHrefAsWrittenThenDecoded) {
  EpubFixture epub;
  // At first the archive has only the decoded name, so the lookup falls through to it. Once an
  // entry with a literal %20 is added as well, the name as written is found first and wins.
  epub.manifest_xml = "<item id=\"c\" href=\"images/my%20cover.jpg\" properties=\"cover-image\"/>";
  epub.file("OEBPS/images/my cover.jpg", test::jpeg_bytes());
  EXPECT_EQ(cover_result(epub), "OEBPS/images/my cover.jpg");
  epub.file("OEBPS/images/my%20cover.jpg", test::jpeg_bytes());
  EXPECT_EQ(cover_result(epub), "OEBPS/images/my%20cover.jpg");
}

TEST(FindEpubCover, ReportsADeclaredButMissingCover) {
  EpubFixture epub;
  epub.manifest_xml = "<item id=\"c\" href=\"images/cover.jpg\" properties=\"cover-image\"/>";
  // The message quotes the href as written in the manifest, not the resolved path, and leaves
  // entities undecoded.
  EXPECT_EQ(cover_result(epub), "error: cover 'images/cover.jpg' is declared but missing from the EPUB");
  epub.manifest_xml = "<item id=\"c\" href=\"images/c&amp;d.jpg\" properties=\"cover-image\"/>";
  EXPECT_EQ(cover_result(epub), "error: cover 'images/c&amp;d.jpg' is declared but missing from the EPUB");
  // The whole document is read before a cover is looked up, so a fault after the item still
  // counts. The bytes before the wrong end tag are 9 + 10 + 32 + 11 = 62. Reading a container
  // differs: it stops at the first usable rootfile.
  epub.package = "<package><manifest><item properties=\"cover-image\"/></manifest></wrong>";
  EXPECT_EQ(cover_result(epub), "error: xml error: the closing tag </wrong> at byte 62 does not match </package>");
}

// Returns empty metadata after a failed parse, so the caller's own checks still run.
Metadata metadata_of(const std::string& metadata_xml) {
  auto m = parse_opf_metadata(test::opf_text(metadata_xml));
  EXPECT_TRUE(m.ok()) << m.error().display();
  return m.ok() ? *m : Metadata{};
}

TEST(ParseOpfMetadata, ReadsAnEpub2Package) {
  Metadata m = metadata_of(
      "<dc:title>  </dc:title>\n"
      "<dc:title>Second &amp; Last</dc:title><dc:title>Third</dc:title>\n"
      "<dc:creator opf:role=\"aut\" opf:file-as=\"A, B\">A</dc:creator>\n"
      "<dc:creator opf:role=\"edt\">B</dc:creator>\n"
      "<dc:creator id=\"c\">C</dc:creator><meta refines=\"#c\" property=\"role\">ill</meta>\n"
      "<dc:creator>D</dc:creator><dc:creator role=\"AUT\">E</dc:creator><dc:creator role=\"\">F</dc:creator>\n"
      "<dc:subject>Fiction</dc:subject><dc:subject> Space </dc:subject>\n"
      "<dc:identifier "
      "opf:scheme=\"ISBN\">urn:isbn:9780306406157</dc:identifier><dc:identifier>calibre:7</dc:identifier>\n"
      "<dc:language>en</dc:language><dc:language>pl</dc:language>\n"
      "<dc:publisher>First</dc:publisher><dc:publisher>Pub &#233;</dc:publisher>\n"
      "<dc:description><![CDATA[<p>in cdata</p>]]></dc:description>\n"
      "<dc:date>circa 1900</dc:date><dc:date>1901-02-03T00:00:00Z</dc:date><dc:date>1950</dc:date>\n"
      "<meta name=\"calibre:series\" content=\" Saga \"/><meta name=\"calibre:series_index\" content=\"2.5\"/>");
  // The first title that is not blank counts.
  EXPECT_EQ(m.title, "Second & Last");
  // A creator without a role is an author, as is one with role aut in any case. B is an editor, C
  // is made an illustrator by the meta that refines it, and F's role is present but empty, so all
  // three are left out.
  EXPECT_EQ(m.authors, (std::vector<std::string>{"A", "D", "E"}));
  EXPECT_EQ(m.tags, (std::vector<std::string>{"Fiction", "Space"}));
  EXPECT_EQ(m.identifiers, (std::vector<std::string>{"urn:isbn:9780306406157", "calibre:7"}));
  // Unlike the title, the last language counts, and the same goes for the publisher.
  EXPECT_EQ(m.language, "pl");
  EXPECT_EQ(m.publisher, "Pub é");
  EXPECT_EQ(m.description, std::nullopt);  // CDATA is never read
  // The first date that can be read wins: "circa 1900" is passed over, the time is cut from the
  // second, and 1950 comes too late.
  EXPECT_EQ(m.published, "1901-02-03");
  EXPECT_EQ(m.series, "Saga");
  EXPECT_EQ(m.series_index, 2.5);
}

TEST(ParseOpfMetadata, ReadsEpub3CollectionsAndRefinements) {
  // For c1 the first collection-type decides, so it is a set despite the later "series". That
  // leaves c2, whose type is found although its refines value has two hash signs. Of its two
  // positions the first counts, giving 3 and not 9.
  Metadata m = metadata_of(
      "<dc:title id=\"t\">Book</dc:title>\n"
      "<meta property=\"belongs-to-collection\" id=\"c1\">Set A</meta>\n"
      "<meta refines=\"#c1\" property=\"collection-type\">set</meta>\n"
      "<meta refines=\"#c1\" property=\"collection-type\">series</meta>\n"
      "<meta property=\"belongs-to-collection\" id=\"c2\">Saga</meta>\n"
      "<meta refines=\"##c2\" property=\"collection-type\">series</meta>\n"
      "<meta refines=\"#c2\" property=\"group-position\"> 3 </meta>\n"
      "<meta refines=\"#c2\" property=\"group-position\">9</meta>\n"
      "<dc:description>Plain &lt;b&gt; text</dc:description>");
  EXPECT_EQ(m.series, "Saga");
  EXPECT_EQ(m.series_index, 3.0);
  EXPECT_EQ(m.description, "Plain text");  // escaped markup is read as HTML

  // A collection without an id, or without a type, qualifies; its position needs an id.
  m = metadata_of(
      "<meta property=\"belongs-to-collection\">Untyped</meta><meta refines=\"#\" "
      "property=\"group-position\">2</meta>");
  EXPECT_EQ(m.series, "Untyped");
  // A refines value of "#" names no id, so it is not matched to the collection that lacks one.
  EXPECT_EQ(m.series_index, std::nullopt);
  m = metadata_of(
      "<meta property=\"belongs-to-collection\" id=\"s\">S</meta><meta refines=\"#s\" "
      "property=\"group-position\">x</meta>");
  EXPECT_EQ(m.series, "S");
  // A position that is no number is dropped without losing the series itself.
  EXPECT_EQ(m.series_index, std::nullopt);

  // calibre's metas win over collections.
  m = metadata_of(
      "<meta property=\"belongs-to-collection\" id=\"s\">Collection</meta>"
      "<meta name=\"calibre:series\" content=\"Calibre\"/>");
  EXPECT_EQ(m.series, "Calibre");
  // The series name comes from the calibre meta, and no position is taken from elsewhere.
  EXPECT_EQ(m.series_index, std::nullopt);
}

TEST(ParseOpfMetadata, DescriptionsHoldingMarkupAreKeptAsText) {
  // Text is decoded twice, first as XML and then as HTML: "&amp;amp;" becomes "&amp;" and then
  // "&". Paragraphs are parted by a blank line, and comments vanish. A "<" that opens no tag, as
  // in "<3", is ordinary text.
  const std::pair<std::string, std::string> cases[] = {
      {"&lt;p&gt;One.&lt;/p&gt;&lt;p&gt;Two &amp;amp; three.&lt;/p&gt;", "One.\n\nTwo & three."},
      {"&lt;div&gt;&lt;font face=\"Georgia\"&gt;Styled&lt;/font&gt;&lt;/div&gt;", "Styled"},
      {"&lt;!-- note --&gt;Plain", "Plain"},
      {"a &lt; b and &lt;3 stay", "a < b and <3 stay"},
      {"No markup at all", "No markup at all"},
  };
  for (const auto& [description, text] : cases)
    EXPECT_EQ(metadata_of("<dc:description>" + description + "</dc:description>").description, text) << description;
}

TEST(ParseOpfMetadata, ReadsSeriesPositionsStrictly) {
  struct Case {
    std::string content;
    std::optional<double> index;
  };
  // The whole trimmed text has to be one finite decimal number that is not negative. A plus sign,
  // a missing leading zero and an exponent are accepted; trailing words, two signs and hexadecimal
  // are not.
  std::vector<Case> cases = {{"2", 2},
                             {"2.5", 2.5},
                             {"+3", 3},
                             {".5", 0.5},
                             {"1e1", 10},
                             {" 4 ", 4},
                             {"-1", std::nullopt},
                             {"-0", 0},
                             {"inf", std::nullopt},
                             {"NaN", std::nullopt},
                             {"2 volumes", std::nullopt},
                             {"+-2", std::nullopt},
                             {"", std::nullopt},
                             {"0x10", std::nullopt}};
  for (const Case& c : cases) {
    Metadata m =
        metadata_of("<meta name=\"calibre:series\" content=\"Saga\"/><meta name=\"calibre:series_index\" content=\"" +
                    c.content + "\"/>");
    EXPECT_EQ(m.series_index, c.index) << c.content;
    if (m.series_index) {
      // Needed because -0.0 equals 0.0, so the comparison above would pass for "-0" even if the
      // sign were kept.
      EXPECT_FALSE(std::signbit(*m.series_index)) << c.content;
    }
  }
  // The last calibre meta decides, also when it takes a value away.
  Metadata m =
      metadata_of("<meta name=\"calibre:series\" content=\"Saga\"/><meta name=\"calibre:series\" content=\" \"/>");
  EXPECT_EQ(m.series, std::nullopt);
  // A calibre meta written with an end tag does not count.
  m = metadata_of("<meta name=\"calibre:series\" content=\"Saga\"></meta>");
  EXPECT_EQ(m.series, std::nullopt);
}

TEST(ParseOpfMetadata, DecodesReferencesInTextButKeepsUnknownOnesInAttributes) {
  // XML itself defines no nbsp entity, so in metadata text it is an error, while the attribute
  // below keeps it as written.
  auto bad = parse_opf_metadata(test::opf_text("<dc:description>a&nbsp;b</dc:description>"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "xml error: unrecognized entity &nbsp;");
  Metadata m = metadata_of("<meta name=\"calibre:series\" content=\"A&nbsp;B\"/>");
  EXPECT_EQ(m.series, "A&nbsp;B");
  // Outside the metadata element text is not decoded at all.
  auto outside =
      parse_opf_metadata("<package><metadata><dc:title>T</dc:title></metadata><guide>&nbsp;</guide></package>");
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside->title, "T");
}

TEST(ParseOpfMetadata, APackageWithoutMetadataIsEmpty) {
  // Reading accepts a package without metadata and gives empty values, whereas build_package_model
  // refuses one, since it has no place to write to.
  auto m = parse_opf_metadata("<package><manifest/></package>");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, Metadata{});
  auto broken = parse_opf_metadata("<package><metadata></package>");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, CoreError::Kind::Xml);
}

}  // namespace
}  // namespace kesta::epub
