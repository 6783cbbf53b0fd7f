/*
 * Checks the model that stands between a package's text and its edited form. Building it records
 * byte offsets of metadata children and manifest items, along with the prefixes and declarations
 * that new elements need. Replacements, additions and edits are then set on the model, and
 * assemble_package_text applies them to the recorded text. An untouched model has to give back the
 * same bytes, which is what keeps unedited parts of a package intact.
 */
#include "core/epub/package_model.h"

#include <gtest/gtest.h>

namespace kesta::epub {
namespace {

// A helper that returns a value cannot use ASSERT, which returns from a void function, so a
// failure is recorded with EXPECT and the caller goes on with an empty model.
PackageModel build(const std::string& text) {
  auto model = build_package_model(text);
  EXPECT_TRUE(model.ok()) << model.error().display();
  return model.ok() ? std::move(model).value() : PackageModel{};
}

// Each oddity serves a check: markup inside the title, two creators on one line, a dc-metadata
// wrapper, an item with an undeclared prefix and an end tag, and an entity in the guide that would
// be an error in metadata text.
const std::string kPackage =
    "<?xml version=\"1.0\"?>\n"
    "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
    "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "    <dc:title id=\"t\">  The &amp; <i>Title</i> </dc:title>\n"
    "    <dc:creator>A</dc:creator> <dc:creator>B</dc:creator>\n"
    "    <meta name=\"cover\" content=\"c\"/>\n"
    "    <dc-metadata><dc:subject>S</dc:subject></dc-metadata>\n"
    "  </metadata>\n"
    "  <manifest>\n"
    "    <item id=\"c\" href=\"images/c%20.jpg\" media-type=\"image/jpeg\"/>\n"
    "    <opf:item href='x.css' media-type=\"text/css\" id=\"s\"></opf:item>\n"
    "  </manifest>\n"
    "  <guide>&nbsp;</guide>\n"
    "</package>\n";

TEST(PackageModel, RecordsMetadataChildrenAndItemsWithTheirSpans) {
  PackageModel m = build(kPackage);
  ASSERT_EQ(m.children.size(), 5u);
  // Offsets are half-open: start is at the opening "<" and end is just past the closing ">".
  auto span = [&](size_t start, size_t end) { return m.text.substr(start, end - start); };
  EXPECT_EQ(m.children[0].element, "title");
  EXPECT_EQ(m.children[0].text, "The & Title");
  EXPECT_EQ(m.children[0].attributes.id, "t");
  EXPECT_EQ(span(m.children[0].start, m.children[0].end), "<dc:title id=\"t\">  The &amp; <i>Title</i> </dc:title>");
  EXPECT_EQ(span(m.children[2].start, m.children[2].end), "<dc:creator>B</dc:creator>");
  EXPECT_EQ(m.children[3].element, "meta");
  EXPECT_EQ(m.children[3].attributes.name, "cover");
  EXPECT_EQ(span(m.children[3].start, m.children[3].end), "<meta name=\"cover\" content=\"c\"/>");
  // Inside the dc-metadata wrapper the subject counts as a child of the metadata.
  EXPECT_EQ(m.children[4].element, "subject");
  EXPECT_EQ(m.children[4].text, "S");
  // Points at the "<" of the end tag, so text inserted there becomes the last content of the
  // element.
  EXPECT_TRUE(m.text.substr(m.metadata_end).starts_with("</metadata>"));
  EXPECT_TRUE(m.text.substr(m.manifest_end).starts_with("</manifest>"));

  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_EQ(m.items[0].href, "images/c%20.jpg");
  EXPECT_EQ(m.items[0].media_type, "image/jpeg");
  EXPECT_TRUE(m.items[0].empty);
  // The tag as written, without the angle brackets and the closing slash.
  EXPECT_EQ(m.items[0].tag, "item id=\"c\" href=\"images/c%20.jpg\" media-type=\"image/jpeg\"");
  EXPECT_EQ(m.items[0].name_length, 4u);
  EXPECT_EQ(span(m.items[0].start, m.items[0].end), "<" + m.items[0].tag + "/>");
  EXPECT_FALSE(m.items[1].empty);
  EXPECT_EQ(m.items[1].href, "x.css");
  // Counts the prefix: "opf:item" has eight characters, plain "item" four.
  EXPECT_EQ(m.items[1].name_length, 8u);

  EXPECT_TRUE(m.version3);
  EXPECT_EQ(m.metadata_prefix, "");
  EXPECT_EQ(m.dc_declaration, "");  // bound on the metadata element
  // Ready to be pasted after an element name, hence the leading space. It is filled because no
  // element binds the opf prefix, even though an item uses it.
  EXPECT_EQ(m.opf_declaration, " xmlns:opf=\"http://www.idpf.org/2007/opf\"");
}

TEST(PackageModel, AssemblesAnUnchangedModelToTheSameBytes) {
  PackageModel m = build(kPackage);
  EXPECT_EQ(assemble_package_text(m), kPackage);
}

TEST(PackageModel, AppliesRemovalsReplacementsAdditionsAndEdits) {
  PackageModel m = build(kPackage);
  m.children[0].replacement = {ChildReplacement::Kind::Replace, "<dc:title>New</dc:title>"};
  m.children[1].replacement = {ChildReplacement::Kind::Remove, ""};  // on its own line
  m.children[2].replacement = {ChildReplacement::Kind::Remove, ""};  // after a neighbour on its line
  m.added = {"<dc:language>en</dc:language>", "<meta name=\"x\" content=\"y\"/>"};
  // Equal start and end make this an insertion. It lands after the two spaces that indent the end
  // tag, so they now indent the new item, and the text's own line feed and two spaces indent the
  // end tag again. The offset refers to the text as built, although the metadata before it changes
  // length.
  m.edits.push_back({m.manifest_end, m.manifest_end, "<item id=\"n\"/>\n  "});
  EXPECT_EQ(assemble_package_text(m),
            "<?xml version=\"1.0\"?>\n"
            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
            "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "    <dc:title>New</dc:title>\n"
            "    <meta name=\"cover\" content=\"c\"/>\n"
            "    <dc-metadata><dc:subject>S</dc:subject></dc-metadata>\n"
            "    <dc:language>en</dc:language>\n"
            "    <meta name=\"x\" content=\"y\"/>\n"
            "  </metadata>\n"
            "  <manifest>\n"
            "    <item id=\"c\" href=\"images/c%20.jpg\" media-type=\"image/jpeg\"/>\n"
            "    <opf:item href='x.css' media-type=\"text/css\" id=\"s\"></opf:item>\n"
            "  <item id=\"n\"/>\n"
            "  </manifest>\n"
            "  <guide>&nbsp;</guide>\n"
            "</package>\n");
}

TEST(PackageModel, KnowsPrefixesNamespacesAndVersions) {
  struct Case {
    std::string package_attributes, metadata_tag;
    std::string prefix, dc;
    bool version3;
  };
  const std::string dc = " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  // A declaration is needed unless dc is bound to exactly the 1.1 namespace: a trailing space or
  // the 1.0 address does not count. A prefixed opf:version is not the version, and of two version
  // attributes the first decides.
  std::vector<Case> cases = {
      {" version=\"3.0\"" + dc, "opf:metadata", "opf:", "", true},
      {" version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/ \"", "metadata", "", dc, false},
      {" xmlns:dc=\"http://purl.org/dc/elements/1.0/\"", "metadata", "", dc, false},
      {" opf:version=\"3.0\"", "metadata", "", dc, false},
      {" version=\"3\" version=\"2\"", "x:metadata", "x:", dc, true},
  };
  for (const Case& c : cases) {
    std::string text = "<package" + c.package_attributes + "><" + c.metadata_tag + "><dc:title>T</dc:title></" +
                       c.metadata_tag + "></package>";
    PackageModel m = build(text);
    EXPECT_EQ(m.metadata_prefix, c.prefix) << text;
    EXPECT_EQ(m.dc_declaration, c.dc) << text;
    EXPECT_EQ(m.version3, c.version3) << text;
    // Zero means that the package has no manifest.
    EXPECT_EQ(m.manifest_end, 0u);
  }
}

TEST(PackageModel, RefusesPackagesWithoutMetadataOrWithUndecodableText) {
  // A self-closing metadata element counts as none, as it has no end tag to insert before.
  for (const char* text : {"<package><metadata/><manifest/></package>", "<package><manifest/></package>"}) {
    auto m = build_package_model(text);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().display(), "its package file has no metadata");
  }
  auto nbsp = build_package_model("<package><metadata><dc:title>a&nbsp;b</dc:title></metadata></package>");
  ASSERT_FALSE(nbsp.ok());
  EXPECT_EQ(nbsp.error().display(), "xml error: unrecognized entity &nbsp;");
  // The same entity in an attribute value is kept as written.
  PackageModel m = build("<package><metadata><meta name=\"a&nbsp;b\" content=\"&lt;\"/></metadata></package>");
  EXPECT_EQ(m.children[0].attributes.name, "a&nbsp;b");
  EXPECT_EQ(m.children[0].attributes.content, "<");
  auto broken = build_package_model("<package><metadata></package>");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, CoreError::Kind::Xml);
}

}  // namespace
}  // namespace kesta::epub
