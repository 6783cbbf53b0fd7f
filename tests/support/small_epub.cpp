/*
 * Puts together a small EPUB 2 book in memory: the metadata and manifest strings grow with the
 * fields that are set, are wrapped into the package document, and are zipped with the container
 * file and one chapter. Texts from the caller pass through escaped() before they enter the XML,
 * while cover bytes go in as they are.
 */
#include "tests/support/small_epub.h"

#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace kesta::test {

namespace {
// Each input character is looked at once, so the ampersand of an entity just written is not
// escaped again: a<b becomes a&lt;b. Bytes of multi-byte UTF-8 characters match none of the cases
// and pass unchanged.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}
}  // namespace

std::string small_epub_bytes(const SmallEpub& epub) {
  std::string metadata = "    <dc:title>" + escaped(epub.title) + "</dc:title>\n";
  for (const std::string& author : epub.authors) metadata += "    <dc:creator>" + escaped(author) + "</dc:creator>\n";
  // An unset language leaves the element out, while one set to an empty text still writes an empty
  // element.
  if (epub.language) metadata += "    <dc:language>" + escaped(*epub.language) + "</dc:language>\n";
  for (const std::string& id : epub.identifiers) metadata += "    <dc:identifier>" + escaped(id) + "</dc:identifier>\n";
  // The content here must equal the id of the cover item in the manifest, whose href in turn must
  // match the ZIP entry added below.
  if (epub.cover_jpeg) metadata += "    <meta name=\"cover\" content=\"cover-image\"/>\n";
  // An href counts from the package document's folder, so c1.xhtml means OEBPS/c1.xhtml in the
  // ZIP.
  std::string manifest = "    <item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  if (epub.cover_jpeg)
    manifest += "    <item id=\"cover-image\" href=\"images/cover.jpg\" media-type=\"image/jpeg\"/>\n";
  const std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uid\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n" +
      metadata + "  </metadata>\n  <manifest>\n" + manifest +
      "  </manifest>\n  <spine>\n    <itemref idref=\"c1\"/>\n  </spine>\n</package>\n";

  ZipFixture zip;
  // The EPUB container format wants this entry first and uncompressed, so no other add may come
  // before it.
  zip.add("mimetype", "application/epub+zip", false);
  zip.add("META-INF/container.xml",
          "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n  <rootfiles>\n    <rootfile "
          "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n  </rootfiles>\n"
          "</container>\n");
  if (epub.drm) zip.add("META-INF/rights.xml", "<rights/>");
  zip.add("OEBPS/content.opf", opf);
  zip.add("OEBPS/c1.xhtml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" +
              escaped(epub.body) + "</p></body></html>\n");
  if (epub.cover_jpeg) zip.add("OEBPS/images/cover.jpg", *epub.cover_jpeg, false);
  return zip.bytes();
}

void write_small_epub(const std::filesystem::path& path, const SmallEpub& epub) {
  write_file(path, small_epub_bytes(epub));
}

}  // namespace kesta::test
