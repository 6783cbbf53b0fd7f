/*
 * Checks how an EPUB's cover is replaced, mostly through a table of cases. A case gives a package
 * text, further archive entries and an image; the test builds the archive in memory, writes the
 * image to disk and parses the package into a model. The replacement edits that model in place and
 * returns the archive entry's name and bytes, or an empty optional when nothing has to change. So
 * the outcome is judged twice: by what is returned, and by the model assembled back into text. A
 * second test covers a package without a manifest and an image that cannot be read.
 */
#include "core/epub/cover_replacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/epub/opf_writer.h"
#include "core/epub/package_model.h"
#include "core/zip/zip_reader.h"
#include "tests/support/epub_builder.h"
#include "tests/support/temp_folder.h"

namespace kesta::epub {
namespace {

using test::EpubFixture;

// A package with one line of metadata and the given manifest lines.
std::string package(const std::string& version, const std::string& metadata_lines, const std::string& manifest_lines,
                    const std::string& prefix = "") {
  // Input and expected output both come from here, so they differ only in the lines a case passes
  // in. Those lines are appended right after an element and therefore bring their own newline and
  // indent. The prefix goes on the metadata tags alone; the manifest stays without one.
  return "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" + version +
         "\">\n"
         "  <" +
         prefix +
         "metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "    <dc:title>Book</dc:title>" +
         metadata_lines +
         "\n"
         "  </" +
         prefix +
         "metadata>\n"
         "  <manifest>\n"
         "    <item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>" +
         manifest_lines +
         "\n"
         "  </manifest>\n"
         "</package>\n";
}

// The text with a new item inserted right before the manifest end tag, which then
// follows it on the next line.
std::string with_item(const std::string& text, const std::string& item) {
  // The two spaces before the end tag stay in front of the item, so the item is indented by two
  // and the end tag moves to the start of its line. The text must hold the tag: without it the
  // second substr would throw.
  size_t at = text.find("</manifest>");
  return text.substr(0, at) + item + "\n" + text.substr(at);
}

// One case. The test looks at error first, then at same, and only then at entry and package_out,
// so a case fills in just the fields of its own outcome and the rest keep their defaults.
struct Row {
  // Printed with failed checks, as the cases share one test name.
  std::string what;
  // Its folder is where a new cover goes: OEBPS/content.opf gives OEBPS/kesta-cover.jpg, and
  // content.opf gives plain kesta-cover.png.
  std::string package_path;
  std::string package_in;
  // Names here count from the archive's root, while an href counts from the package's folder:
  // images/cover.jpg in the package is OEBPS/images/cover.jpg here.
  std::vector<std::pair<std::string, std::string>> files;  // further archive entries
  std::string image;                                       // the library's cover
  // Expected: an error sentence; or no cover change ("same"); or the entry and the package.
  std::string error;
  bool same = false;
  // The full name in the archive, folder included, unlike the href in the package.
  std::string entry;
  std::string package_out;
};

// The order of the checks shows in the cases: a WebP equal to the present cover passes as no
// change, while a WebP over a JPEG cover is refused. So equal bytes are accepted before the
// image's type is judged.
std::vector<Row> rows() {
  // The old and new JPEG must differ, or the replacing cases would turn into the one where nothing
  // changes.
  const std::string jpeg = test::jpeg_bytes("old");
  const std::string new_jpeg = test::jpeg_bytes("new");
  // Put into a JPEG's entry, this changes the item's media type, and the whole start tag is
  // written anew: the id given as 'a"b' in single quotes comes out in double quotes as a&quot;b.
  // The entry keeps its .jpg name, so the href stays valid.
  const std::string png = test::png_bytes("new");
  const std::string jpeg_item = "\n    <item id=\"c\" href=\"images/cover.jpg\" media-type=\"image/jpeg\"/>";
  // The content is the id of a manifest item, not a path: "c" leads to the item and its href to
  // the image.
  const std::string cover_meta = "\n    <meta name=\"cover\" content=\"c\"/>";
  // New ids and entry names are numbered separately. In the EPUB 2 case "kesta-cover" already
  // stands in another meta, so the id becomes kesta-cover-2; the file name starts from that id,
  // finds kesta-cover-2.jpg taken and becomes kesta-cover-2-2.jpg. Where only the entry name is
  // taken, the id stays kesta-cover and the file is kesta-cover-2.jpg. A cover meta that names an
  // XHTML page does not count as an image: the page's item stays and a new image item is added.
  return {
      {.what = "the very same bytes change nothing, whatever their type",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", cover_meta, "\n    <item id=\"c\" href=\"c.webp\" media-type=\"image/webp\"/>"),
       .files = {{"OEBPS/c.webp", "RIFF....WEBP"}},
       .image = "RIFF....WEBP",
       .same = true},
      {.what = "a JPEG replaces a JPEG in its entry without touching the package",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", cover_meta, jpeg_item),
       .files = {{"OEBPS/images/cover.jpg", jpeg}},
       .image = new_jpeg,
       .entry = "OEBPS/images/cover.jpg",
       .package_out = package("3.0", cover_meta, jpeg_item)},
      {.what = "a PNG into a JPEG's entry retypes the item, the media type written last, the href kept",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", "",
                             "\n    <item media-type=\"image/jpeg\" id='a\"b' href=\"images/cover.jpg\" "
                             "properties=\"cover-image\"></item>"),
       .files = {{"OEBPS/images/cover.jpg", jpeg}},
       .image = png,
       .entry = "OEBPS/images/cover.jpg",
       .package_out = package("3.0", "",
                              "\n    <item id=\"a&quot;b\" href=\"images/cover.jpg\" properties=\"cover-image\" "
                              "media-type=\"image/png\"></item>")},
      {.what = "a drawing as the EPUB's cover is refused",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", cover_meta, "\n    <item id=\"c\" href=\"c.svg\" media-type=\"image/svg+xml\"/>"),
       .files = {{"OEBPS/c.svg", "<svg/>"}},
       .image = new_jpeg,
       .error = "the EPUB's own cover is a drawing"},
      {.what = "a WebP image is refused",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", cover_meta, jpeg_item),
       .files = {{"OEBPS/images/cover.jpg", jpeg}},
       .image = "RIFF\x10\0\0\0WEBPVP8 ",
       .error = "EPUB covers must be JPEG, PNG or GIF"},
      {.what = "two bytes are no image",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", "", ""),
       .image = "\xFF\xD8",
       .error = "EPUB covers must be JPEG, PNG or GIF"},
      {.what = "an EPUB 3 without a cover gets a new cover-image item and a cover meta",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", "", ""),
       .image = "GIF89a...",
       .entry = "OEBPS/kesta-cover.gif",
       .package_out = with_item(package("3.0", "\n    <meta name=\"cover\" content=\"kesta-cover\"/>", ""),
                                "<item id=\"kesta-cover\" href=\"kesta-cover.gif\" media-type=\"image/gif\" "
                                "properties=\"cover-image\"/>")},
      {.what = "an EPUB 2 gets the same item without properties; a taken id and a taken entry name are skipped",
       .package_path = "OEBPS/content.opf",
       .package_in = package("2.0", "\n    <meta name='x' content='kesta-cover'/>", ""),
       .files = {{"OEBPS/kesta-cover-2.jpg", "taken"}},
       .image = new_jpeg,
       .entry = "OEBPS/kesta-cover-2-2.jpg",
       .package_out = with_item(package("2.0",
                                        "\n    <meta name='x' content='kesta-cover'/>\n"
                                        "    <meta name=\"cover\" content=\"kesta-cover-2\"/>",
                                        ""),
                                "<item id=\"kesta-cover-2\" href=\"kesta-cover-2-2.jpg\" media-type=\"image/jpeg\"/>")},
      {.what = "an entry of the new cover's name already in the archive is skipped",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", "", ""),
       .files = {{"OEBPS/kesta-cover.jpg", "old"}},
       .image = new_jpeg,
       .entry = "OEBPS/kesta-cover-2.jpg",
       .package_out = with_item(package("3.0", "\n    <meta name=\"cover\" content=\"kesta-cover\"/>", ""),
                                "<item id=\"kesta-cover\" href=\"kesta-cover-2.jpg\" media-type=\"image/jpeg\" "
                                "properties=\"cover-image\"/>")},
      {.what = "a package at the archive's root names its new entry without a folder",
       .package_path = "content.opf",
       .package_in = package("3.0", "", ""),
       .image = png,
       .entry = "kesta-cover.png",
       .package_out = with_item(package("3.0", "\n    <meta name=\"cover\" content=\"kesta-cover\"/>", ""),
                                "<item id=\"kesta-cover\" href=\"kesta-cover.png\" media-type=\"image/png\" "
                                "properties=\"cover-image\"/>")},
      {.what = "an XHTML cover page stays; two cover metas become one naming the new image",
       .package_path = "OEBPS/content.opf",
       .package_in =
           package("2.0", "\n    <meta name=\"cover\" content=\"x\"/>\n    <meta name=\"cover\" content=\"page\"/>",
                   "\n    <item id=\"page\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"),
       .files = {{"OEBPS/cover.xhtml", "<html/>"}},
       .image = new_jpeg,
       .entry = "OEBPS/kesta-cover.jpg",
       .package_out =
           with_item(package("2.0", "\n    <meta name=\"cover\" content=\"kesta-cover\"/>",
                             "\n    <item id=\"page\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                     "<item id=\"kesta-cover\" href=\"kesta-cover.jpg\" media-type=\"image/jpeg\"/>")},
      {.what = "a metadata element written with opf: gives the new elements the same prefix",
       .package_path = "OEBPS/content.opf",
       .package_in = package("2.0", "", "", "opf:"),
       .image = new_jpeg,
       .entry = "OEBPS/kesta-cover.jpg",
       .package_out = with_item(package("2.0", "\n    <opf:meta name=\"cover\" content=\"kesta-cover\"/>", "", "opf:"),
                                "<opf:item id=\"kesta-cover\" href=\"kesta-cover.jpg\" media-type=\"image/jpeg\"/>")},
      {.what = "a cover declared but missing from the archive",
       .package_path = "OEBPS/content.opf",
       .package_in = package("3.0", cover_meta, jpeg_item),
       .image = new_jpeg,
       .error = "cover 'images/cover.jpg' is declared but missing from the EPUB"},
  };
}

TEST(ReplaceEpubCover, Table) {
  test::TempFolder temp;
  for (const Row& row : rows()) {
    EpubFixture fixture;
    fixture.package_path = row.package_path;
    fixture.package = row.package_in;
    fixture.files = row.files;
    auto archive = zip::ZipReader::open(zip::memory_source(fixture.bytes()));
    // An ASSERT ends the whole test, so later cases do not run; after a failed EXPECT the loop
    // goes on.
    ASSERT_TRUE(archive.ok()) << row.what;
    // The file has no extension, so the image's type has to come from its bytes. It is overwritten
    // for each case.
    test::write_file(temp / "cover", row.image);
    // Parsed from the same text the archive holds, since the replacement is given both and they
    // must describe one book.
    auto model = build_package_model(row.package_in);
    ASSERT_TRUE(model.ok()) << row.what << ": " << model.error().display();

    // The model is changed in place, so each case needs one of its own.
    auto cover = replace_epub_cover(*model, *archive, row.package_path, temp / "cover");
    if (!row.error.empty()) {
      ASSERT_FALSE(cover.ok()) << row.what;
      EXPECT_EQ(cover.error().display(), row.error) << row.what;
      // A failure leaves the model as it found it.
      EXPECT_EQ(assemble_package_text(*model), row.package_in) << row.what;
      // Needed because the checks below expect success.
      continue;
    }
    ASSERT_TRUE(cover.ok()) << row.what << ": " << cover.error().display();
    if (row.same) {
      // Success with an empty optional: there is no entry to write, and the package must come back
      // unchanged.
      EXPECT_FALSE(cover->has_value()) << row.what;
      EXPECT_EQ(assemble_package_text(*model), row.package_in) << row.what;
      continue;
    }
    ASSERT_TRUE(cover->has_value()) << row.what;
    EXPECT_EQ((*cover)->entry, row.entry) << row.what;
    EXPECT_EQ((*cover)->bytes, row.image) << row.what;
    // An exact text comparison, so the whitespace, quotes and attribute order of untouched parts
    // count too.
    EXPECT_EQ(assemble_package_text(*model), row.package_out) << row.what;
  }
}

TEST(ReplaceEpubCover, NeedsAListOfFilesForANewItem) {
  test::TempFolder temp;
  test::write_file(temp / "cover.jpg", test::jpeg_bytes());
  // No manifest, and so no place where an item for the new image could go.
  std::string text = "<package version=\"3.0\"><metadata><dc:title>B</dc:title></metadata></package>";
  EpubFixture fixture;
  fixture.package = text;
  auto archive = zip::ZipReader::open(zip::memory_source(fixture.bytes()));
  ASSERT_TRUE(archive.ok());
  auto model = build_package_model(text);
  ASSERT_TRUE(model.ok());
  auto cover = replace_epub_cover(*model, *archive, fixture.package_path, temp / "cover.jpg");
  ASSERT_FALSE(cover.ok());
  EXPECT_EQ(cover.error().display(), "the EPUB has no list of files");
  // The same package now gives the file error instead of the one about the list, so the image is
  // read before the manifest is needed.
  auto unreadable = replace_epub_cover(*model, *archive, fixture.package_path, temp / "missing.jpg");
  EXPECT_EQ(unreadable.error().display(), "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kesta::epub
