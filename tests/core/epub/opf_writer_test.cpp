/*
 * Checks that library metadata is written into an OPF package while the rest of its text stays as
 * it was. The path is the same throughout: a package string is parsed into a model,
 * write_opf_metadata changes that model in place, and assemble_package_text turns it back into
 * text to be compared byte for byte. Most rules sit in a table of packages before and after, built
 * from shared base lines. Further tests cover namespace prefixes, refused library values and the
 * helpers for language codes, identifiers, ids, folders and escaping.
 */
#include "core/epub/opf_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/epub/package_model.h"
#include "core/store/metadata.h"

namespace kesta::epub {
namespace {

// A package whose metadata element holds the given lines, each indented by four spaces.
// The dc prefix is bound on the metadata element; opf only when asked.
std::string package(const std::string& version, const std::vector<std::string>& lines, bool bind_opf = true,
                    const std::string& tail = "") {
  // With bind_opf false the opf prefix is undeclared, so an added opf:role has to bring its own
  // declaration. The tail lands after the spine, where an EPUB 3 collection can hold a second
  // metadata element.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
      version +
      "\" unique-identifier=\"uid\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
      (bind_opf ? std::string(" xmlns:opf=\"http://www.idpf.org/2007/opf\"") : std::string()) + ">\n";
  // Indents only the first line of an entry. An entry that stands for several output lines carries
  // its own line feeds and four spaces, as the reordered creators below do.
  for (const std::string& line : lines) out += "    " + line + "\n";
  out +=
      "  </metadata>\n"
      "  <manifest>\n"
      "    <item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
      "  </manifest>\n"
      "  <spine><itemref idref=\"c1\"/></spine>\n" +
      tail + "</package>\n";
  return out;
}

// The library's side of most rows: what the base lines below already say.
Metadata base_metadata() {
  // Fields left unset are an answer from the library too. With no publisher or series set, the
  // package's own are removed, but an unset date leaves the package's date alone. A row whose
  // package has a publisher or series to keep must therefore set it.
  Metadata m;
  m.title = "Book";
  m.authors = {"Ann Author"};
  m.language = "en";
  return m;
}

// These hold the element without indent or line end, since package() adds both. Their values match
// base_metadata(), so together with an unchanged library they call for no edit.
const std::string kTitle = "<dc:title>Book</dc:title>";
const std::string kAuthor = "<dc:creator>Ann Author</dc:creator>";
const std::string kLanguage = "<dc:language>en</dc:language>";

struct Row {
  std::string what;
  std::string in;  // the package as read
  Metadata library;
  // Compared as a whole string, so indentation and the place of each element are part of the
  // expectation.
  std::string out;  // the package as assembled after the writer
};

// Starts from a fresh base_metadata() on each call, so a change made for one row cannot reach
// another.
Metadata with(auto&& change) {
  Metadata m = base_metadata();
  change(m);
  return m;
}

std::vector<Row> rows() {
  const std::string base_tail = kTitle;
  return {
      {"a package that already says what the library says is not touched",
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:publisher>P &amp; Q</dc:publisher>",
                       "<dc:description>About</dc:description>", "<dc:subject>b</dc:subject>",
                       "<dc:subject>a</dc:subject>", "<dc:date>1965-08-01T00:00:00Z</dc:date>",
                       "<meta property=\"belongs-to-collection\" id=\"s\">Saga</meta>",
                       "<meta refines=\"#s\" property=\"group-position\">2</meta>",
                       "<dc:identifier id=\"uid\">urn:isbn:9780306406157</dc:identifier>"}),
       with([](Metadata& m) {
         m.publisher = "P & Q";
         m.description = "About";
         m.tags = {"b", "a"};
         // Equal to the package's 1965-08-01T00:00:00Z once the time is left out, so the longer
         // form stays as written.
         m.published = "1965-08-01";
         m.series = "Saga";
         m.series_index = 2;
         // Both spellings reduce to the key 9780306406157, which the package's urn:isbn identifier
         // has as well, so neither is added.
         m.identifiers = {"isbn:978-0-306-40615-7", "ISBN:978 0 306 40615 7"};
       }),
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:publisher>P &amp; Q</dc:publisher>",
                       "<dc:description>About</dc:description>", "<dc:subject>b</dc:subject>",
                       "<dc:subject>a</dc:subject>", "<dc:date>1965-08-01T00:00:00Z</dc:date>",
                       "<meta property=\"belongs-to-collection\" id=\"s\">Saga</meta>",
                       "<meta refines=\"#s\" property=\"group-position\">2</meta>",
                       "<dc:identifier id=\"uid\">urn:isbn:9780306406157</dc:identifier>"})},

      {"a package without a title gets the library's before the metadata end tag", package("3.0", {kAuthor, kLanguage}),
       base_metadata(), package("3.0", {kAuthor, kLanguage, kTitle})},

      {"a blank title always gets the library's title beside it",
       package("3.0", {"<dc:title>   </dc:title>", kAuthor, kLanguage}), with([](Metadata& m) { m.title = "-"; }),
       package("3.0", {"<dc:title>   </dc:title>", kAuthor, kLanguage, "<dc:title>-</dc:title>"})},

      {"the first title is replaced keeping its id; its sort forms go, the subtitle and other refinements stay",
       package("3.0", {"<dc:title id=\"t&amp;1\">Old</dc:title>", "<dc:title id=\"t2\">Sub</dc:title>",
                       "<meta refines=\"#t&amp;1\" property=\"file-as\">Old, The</meta>",
                       "<meta refines=\"#t&amp;1\" property=\"title-type\">main</meta>",
                       "<meta name=\"calibre:title_sort\" content=\"Old\"/>", kAuthor, kLanguage}),
       with([](Metadata& m) { m.title = "New"; }),
       package("3.0", {"<dc:title id=\"t&amp;1\">New</dc:title>", "<dc:title id=\"t2\">Sub</dc:title>",
                       "<meta refines=\"#t&amp;1\" property=\"title-type\">main</meta>", kAuthor, kLanguage})},

      {"reordered authors are written in the library's order where the first stood, as written, refinements kept",
       package("3.0",
               {kTitle, "<dc:creator id=\"a\">Ann Author</dc:creator>", "<dc:creator id=\"e\">Ed Editor</dc:creator>",
                "<meta refines=\"#e\" property=\"role\" scheme=\"marc:relators\">edt</meta>",
                "<dc:creator opf:file-as=\"Bee, Bob\">Bob Bee</dc:creator>",
                "<meta refines=\"#a\" property=\"file-as\">Author, Ann</meta>", kLanguage}),
       with([](Metadata& m) {
         // The package has Ann, the editor Ed, then Bob. Both authors are found by name, so their
         // elements move as raw text with id and opf:file-as intact: Bob and Ann now stand where
         // Ann stood, Bob's old line goes, and Ed keeps his place after them.
         m.authors = {"Bob Bee", "Ann Author"};
       }),
       package("3.0", {kTitle,
                       "<dc:creator opf:file-as=\"Bee, Bob\">Bob Bee</dc:creator>\n"
                       "    <dc:creator id=\"a\">Ann Author</dc:creator>",
                       "<dc:creator id=\"e\">Ed Editor</dc:creator>",
                       "<meta refines=\"#e\" property=\"role\" scheme=\"marc:relators\">edt</meta>",
                       "<meta refines=\"#a\" property=\"file-as\">Author, Ann</meta>", kLanguage})},

      {"editors and illustrators stay; AUT counts as an author; a dropped author takes its refinements along",
       package("2.0", {kTitle, "<dc:creator opf:role=\"edt\">Ed</dc:creator>",
                       "<dc:creator opf:role=\"AUT\" id=\"old\">Ann Author</dc:creator>",
                       "<meta refines=\"#old\" property=\"file-as\">Author, Ann</meta>",
                       "<dc:creator id=\"i\">Ilse</dc:creator>", "<meta refines=\"#i\" property=\"role\">ill</meta>",
                       kLanguage}),
       with([](Metadata& m) { m.authors = {"Cy New"}; }),
       package("2.0", {kTitle, "<dc:creator opf:role=\"edt\">Ed</dc:creator>",
                       "<dc:creator opf:role=\"aut\">Cy New</dc:creator>", "<dc:creator id=\"i\">Ilse</dc:creator>",
                       "<meta refines=\"#i\" property=\"role\">ill</meta>", kLanguage})},

      {"a new author in an EPUB 2 package that does not bind opf carries the declaration and the role",
       package("2.0", {kTitle, kLanguage}, false), base_metadata(),
       package("2.0",
               {kTitle, kLanguage,
                "<dc:creator xmlns:opf=\"http://www.idpf.org/2007/opf\" opf:role=\"aut\">Ann Author</dc:creator>"},
               false)},

      {"a new author in an EPUB 3 package has no role", package("3.0", {kTitle, kLanguage}), base_metadata(),
       package("3.0", {kTitle, kLanguage, kAuthor})},

      {"no library authors removes every author creator and what refines them",
       package("3.0", {kTitle, "<dc:creator id=\"a\">Ann Author</dc:creator>",
                       "<meta refines=\"#a\" property=\"role\">aut</meta>", kLanguage}),
       with([](Metadata& m) { m.authors = {}; }), package("3.0", {kTitle, kLanguage})},

      {"a language that is no tag leaves the package's languages alone",
       package("3.0", {kTitle, kAuthor, "<dc:language>fr</dc:language>"}),
       with([](Metadata& m) { m.language = "English"; }),
       package("3.0", {kTitle, kAuthor, "<dc:language>fr</dc:language>"})},

      {"the last language is replaced by the library's code, earlier ones stay",
       package("3.0", {kTitle, kAuthor, "<dc:language>en</dc:language>", "<dc:language>fr</dc:language>"}),
       with([](Metadata& m) { m.language = "DE_at"; }),
       package("3.0", {kTitle, kAuthor, "<dc:language>en</dc:language>", "<dc:language>de-at</dc:language>"})},

      {"ger and de are one language", package("3.0", {kTitle, kAuthor, "<dc:language>de</dc:language>"}),
       with([](Metadata& m) { m.language = "ger"; }),
       package("3.0", {kTitle, kAuthor, "<dc:language>de</dc:language>"})},

      {"no library publisher removes every publisher; reordered tags rewrite every subject",
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:publisher>P1</dc:publisher>", "<dc:subject>a</dc:subject>",
                       "<dc:publisher>P2</dc:publisher>", "<dc:subject>b</dc:subject>"}),
       with([](Metadata& m) {
         // The package has a, then b. A difference in the list replaces the whole group, so all
         // three subjects go where the first stood and the old second one is removed. The unset
         // publisher removes P1 and P2 in the same run.
         m.tags = {"b", "a", "c & d"};
       }),
       package("3.0", {kTitle, kAuthor, kLanguage,
                       "<dc:subject>b</dc:subject>\n    <dc:subject>a</dc:subject>\n"
                       "    <dc:subject>c &amp; d</dc:subject>"})},

      {"a description is replaced in place",
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:description>&lt;p&gt;Old&lt;/p&gt;</dc:description>"}),
       with([](Metadata& m) { m.description = "New <b>text</b>"; }),
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:description>New &lt;b&gt;text&lt;/b&gt;</dc:description>"})},

      {"the library's date replaces the first date that holds one; a modification date stays",
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:date>unknown</dc:date>",
                       "<dc:date opf:event=\"publication\">2001-02-03</dc:date>",
                       "<dc:date opf:event=\"modification\">2020-01-01</dc:date>"}),
       with([](Metadata& m) { m.published = "1965-08"; }),
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:date>unknown</dc:date>", "<dc:date>1965-08</dc:date>",
                       "<dc:date opf:event=\"modification\">2020-01-01</dc:date>"})},

      {"no library date never removes the package's",
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:date>2001</dc:date>"}), base_metadata(),
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:date>2001</dc:date>"})},

      {"a removed series takes its calibre metas, its collection and its refinements; a set stays",
       package("3.0", {kTitle, kAuthor, kLanguage, "<meta name=\"calibre:series\" content=\"Saga\"/>",
                       "<meta name=\"calibre:series_index\" content=\"2\"/>",
                       "<meta property=\"belongs-to-collection\" id=\"c\">Saga</meta>",
                       "<meta refines=\"#c\" property=\"collection-type\">series</meta>",
                       "<meta refines=\"#c\" property=\"group-position\">2</meta>",
                       "<meta property=\"belongs-to-collection\" id=\"set\">Box</meta>",
                       "<meta refines=\"#set\" property=\"collection-type\">set</meta>"}),
       base_metadata(),
       package("3.0", {kTitle, kAuthor, kLanguage, "<meta property=\"belongs-to-collection\" id=\"set\">Box</meta>",
                       "<meta refines=\"#set\" property=\"collection-type\">set</meta>"})},

      {"a new series in EPUB 3 takes a free id and writes whole positions without a fraction",
       package("3.0", {kTitle, kAuthor, kLanguage, "<meta property=\"x\" id=\"kesta-series\">taken</meta>"}),
       with([](Metadata& m) {
         // The quotation marks test escaping in an attribute value and in element text. As
         // kesta-series is taken by another meta, the collection and the two metas refining it use
         // kesta-series-2.
         m.series = "Saga \"One\"";
         m.series_index = 3;
       }),
       package("3.0",
               {kTitle, kAuthor, kLanguage, "<meta property=\"x\" id=\"kesta-series\">taken</meta>",
                "<meta name=\"calibre:series\" content=\"Saga &quot;One&quot;\"/>\n"
                "    <meta name=\"calibre:series_index\" content=\"3\"/>\n"
                "    <meta property=\"belongs-to-collection\" id=\"kesta-series-2\">Saga &quot;One&quot;</meta>\n"
                "    <meta refines=\"#kesta-series-2\" property=\"collection-type\">series</meta>\n"
                "    <meta refines=\"#kesta-series-2\" property=\"group-position\">3</meta>"})},

      {"a changed position in EPUB 2 replaces the calibre metas in place",
       package("2.0", {kTitle, kAuthor, "<meta name=\"calibre:series\" content=\"Saga\"/>",
                       "<meta name=\"calibre:series_index\" content=\"1\"/>", kLanguage}),
       with([](Metadata& m) {
         m.series = "Saga";
         m.series_index = 1.5;
       }),
       package("2.0", {kTitle, kAuthor,
                       "<meta name=\"calibre:series\" content=\"Saga\"/>\n"
                       "    <meta name=\"calibre:series_index\" content=\"1.5\"/>",
                       kLanguage})},

      {"identifiers are only added: known keys skipped, ISBNs written as URNs, others trimmed",
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:identifier>urn:isbn:9780306406157</dc:identifier>",
                       "<dc:identifier>0-306-40615-2</dc:identifier>"}),
       with([](Metadata& m) {
         // In order: the first two match the URN and the hyphenated ISBN in the package; the uuid
         // is new and loses its outer spaces but keeps its capitals; 1-56619-909-3 is new and
         // becomes a URN without hyphens; 1566199093 has the key of the one just added and is
         // skipped; a bare "urn:" adds nothing.
         m.identifiers = {"isbn:978 0 306 40615 7", "ISBN:0306406152", " uuid:AB-12 ",
                          "isbn:1-56619-909-3",     "isbn:1566199093", "urn:"};
       }),
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:identifier>urn:isbn:9780306406157</dc:identifier>",
                       "<dc:identifier>0-306-40615-2</dc:identifier>", "<dc:identifier>uuid:AB-12</dc:identifier>",
                       "<dc:identifier>urn:isbn:1566199093</dc:identifier>"})},

      {"control characters dropped, a carriage return read as a line feed, specials as entities",
       package("3.0", {kTitle, kAuthor, kLanguage}), with([](Metadata& m) { m.title = "Tom\r & Jerry\x7F <1>"; }),
       package("3.0", {"<dc:title>Tom\n &amp; Jerry &lt;1&gt;</dc:title>", kAuthor, kLanguage})},

      {"new groups are added in group order, each on a line of its own",
       package("2.0", {"<dc:creator>Ann Author</dc:creator>"}), with([](Metadata& m) {
         // The package has only the base author, whose element stays first. The missing groups
         // follow as title, language, publisher, date and series, whatever order the fields are
         // set in here.
         m.title = "T";
         m.language = "pol";
         m.publisher = "P";
         m.published = "1999";
         // With no index set, no calibre:series_index is written, and an EPUB 2 package gets no
         // collection metas.
         m.series = "S";
       }),
       package("2.0", {"<dc:creator>Ann Author</dc:creator>", "<dc:title>T</dc:title>", "<dc:language>pl</dc:language>",
                       "<dc:publisher>P</dc:publisher>", "<dc:date>1999</dc:date>",
                       "<meta name=\"calibre:series\" content=\"S\"/>"})},

      {"metadata inside an EPUB 3 collection is neither read nor edited",
       package("3.0", {kTitle, kAuthor, kLanguage}, true,
               "  <collection role=\"x\"><metadata><dc:title>Part</dc:title><dc:creator>Zed</dc:creator>"
               "<dc:subject>z</dc:subject></metadata></collection>\n"),
       with([](Metadata& m) { m.tags = {"t"}; }),
       package("3.0", {kTitle, kAuthor, kLanguage, "<dc:subject>t</dc:subject>"}, true,
               "  <collection role=\"x\"><metadata><dc:title>Part</dc:title><dc:creator>Zed</dc:creator>"
               "<dc:subject>z</dc:subject></metadata></collection>\n")},
  };
}

// A failed ASSERT ends the test at that row, so later rows do not run, while a text mismatch is
// recorded and the loop goes on.
TEST(WriteOpfMetadata, GoldenPackages) {
  for (const Row& row : rows()) {
    // Each row needs a new model because the writer leaves its changes in the one it is given.
    auto model = build_package_model(row.in);
    ASSERT_TRUE(model.ok()) << row.what << ": " << model.error().display();
    auto written = write_opf_metadata(*model, row.library);
    ASSERT_TRUE(written.ok()) << row.what << ": " << written.error().display();
    EXPECT_EQ(assemble_package_text(*model), row.out) << row.what;
  }
}

// The package element binds opf as a prefix and sets no default namespace, and dc is bound on the
// title alone. New elements cannot rely on either an unprefixed name or on dc being in scope.
TEST(WriteOpfMetadata, WritesWithThePackagesPrefixAndDeclaresDublinCoreWhereNeeded) {
  std::string in =
      "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
      "  <opf:metadata>\n"
      "    <dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Book</dc:title>\n"
      "  </opf:metadata>\n"
      "</opf:package>\n";
  auto model = build_package_model(in);
  ASSERT_TRUE(model.ok());
  Metadata m;
  m.title = "Book";
  m.series = "S";
  m.authors = {"A"};
  ASSERT_TRUE(write_opf_metadata(*model, m).ok());
  // The title matches and stays. The new creator declares dc itself, because the title's binding
  // ends with the title, but opf:role needs no declaration as the package element binds opf. The
  // series meta takes its opf: prefix to match the metadata tag.
  EXPECT_EQ(assemble_package_text(*model),
            "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
            "  <opf:metadata>\n"
            "    <dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Book</dc:title>\n"
            "    <dc:creator xmlns:dc=\"http://purl.org/dc/elements/1.1/\" opf:role=\"aut\">A</dc:creator>\n"
            "    <opf:meta name=\"calibre:series\" content=\"S\"/>\n"
            "  </opf:metadata>\n"
            "</opf:package>\n");
}

TEST(WriteOpfMetadata, ReportsMetadataThatCannotBeCleaned) {
  auto model = build_package_model(package("3.0", {kTitle}));
  ASSERT_TRUE(model.ok());
  Metadata m = base_metadata();
  // Free text is refused with an error, not left out silently.
  m.published = "last year";
  EXPECT_EQ(write_opf_metadata(*model, m).error().display(),
            "Publication date must look like 1965, 1965-08 or 1965-08-01");
  // Resets the date, which would otherwise still be invalid beside the blank title.
  m = base_metadata();
  m.title = " ";
  EXPECT_EQ(write_opf_metadata(*model, m).error().display(), "Title cannot be empty");
}

TEST(OpfWriterHelpers, LanguageCodes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Accepted input is trimmed and lower-cased, with underscores turned into hyphens. A
  // three-letter first part is shortened where a two-letter code exists: "fre-CA" gives "fr-ca",
  // while "tlh" stays. Refused are a first part of one or seven letters, an empty part as in "en-"
  // and "en--us", a ten-letter part, and letters outside ASCII.
  for (const Case& c : std::vector<Case>{{"EN_us", "en-us"},
                                         {"ger", "de"},
                                         {"fre-CA", "fr-ca"},
                                         {"tlh", "tlh"},
                                         {" pl ", "pl"},
                                         {"zh-Hant-TW", "zh-hant-tw"},
                                         {"English", std::nullopt},
                                         {"e", std::nullopt},
                                         {"en-", std::nullopt},
                                         {"en--us", std::nullopt},
                                         {"en-toolongtag", std::nullopt},
                                         {"é1", std::nullopt}}) {
    EXPECT_EQ(language_code(c.in), c.out) << c.in;
  }
}

TEST(OpfWriterHelpers, IdentifierKeysUniqueIdsAndFolders) {
  // The urn: and isbn: prefixes are dropped whatever their case, then hyphens and spaces go, so
  // one ISBN in different spellings has one key.
  EXPECT_EQ(identifier_key(" URN:ISBN:978-0-306 40615-7 "), "9780306406157");
  EXPECT_EQ(identifier_key("isbn:0 306"), "0306");
  // Other schemes keep their name and hyphens and are lower-cased, so AB-12 and ab-12 share a key.
  EXPECT_EQ(identifier_key("uuid:AB-12"), "uuid:ab-12");
  EXPECT_EQ(identifier_key("urn:uuid:x"), "uuid:x");
  // The plain name and the one ending in -2 both occur as whole quoted values, one in double and
  // one in single quotes, so the first free suffix is -3.
  EXPECT_EQ(unique_id("<a id=\"kesta-cover\"/> 'kesta-cover-2'", "kesta-cover"), "kesta-cover-3");
  // A longer name that merely begins with the wanted one does not take it.
  EXPECT_EQ(unique_id("kesta-cover-x", "kesta-cover"), "kesta-cover");
  // The trailing slash is kept, so a relative path can be appended directly, also to the empty
  // folder of a top-level package.
  EXPECT_EQ(opf_folder("OEBPS/sub/content.opf"), "OEBPS/sub/");
  EXPECT_EQ(opf_folder("content.opf"), "");
  // Tab and line feed stay, while \x01 and U+0085 are dropped as control characters. The no-break
  // space shares the lead byte C2 with U+0085 but is kept, so looking at single bytes would not be
  // enough.
  EXPECT_EQ(escape_text("a\tb\nc\x01\xC2\x85\xC2\xA0'"), "a\tb\nc\xC2\xA0&apos;");
}

}  // namespace
}  // namespace kesta::epub
