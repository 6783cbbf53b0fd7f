/*
 * Puts book files together as byte strings in memory. For an EPUB, package_document and
 * container_text supply the XML a test did not set, zip arranges the entries, and bytes and write
 * both go through zip. The other builders produce just enough structure for a file to be
 * recognised by its leading bytes or header fields.
 */
#include "tests/support/epub_builder.h"

#include "tests/support/temp_folder.h"

namespace kesta::test {

// The arguments are pasted in unescaped, so a test can pass whole elements or broken XML. The
// manifest and spine already hold ch1, so a further item needs another id.
std::string opf_text(const std::string& metadata_xml, const std::string& manifest_xml, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
         version +
         "\" unique-identifier=\"uid\">\n"
         "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
         "    " +
         metadata_xml +
         "\n"
         "  </metadata>\n"
         "  <manifest>\n"
         "    <item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
         "    " +
         manifest_xml +
         "\n"
         "  </manifest>\n"
         "  <spine><itemref idref=\"ch1\"/></spine>\n"
         "</package>\n";
}

std::string container_text(const std::string& package_path) {
  return "<?xml version=\"1.0\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
         "  <rootfiles>\n"
         "    <rootfile full-path=\"" +
         package_path +
         "\" media-type=\"application/oebps-package+xml\"/>\n"
         "  </rootfiles>\n"
         "</container>\n";
}

std::string EpubFixture::package_document() const {
  return package.empty() ? opf_text(metadata_xml, manifest_xml, version) : package;
}

ZipFixture EpubFixture::zip() const {
  ZipFixture z;
  // EPUB wants this entry first and uncompressed, so that the type can be read at a fixed place
  // near the start of the file.
  z.add("mimetype", "application/epub+zip", false);
  // Three cases: nullopt adds no entry, an empty string gives the default document, and other text
  // is stored as it is.
  if (container) z.add("META-INF/container.xml", container->empty() ? container_text(package_path) : *container);
  z.add(package_path, package_document());
  // Keeps the slash: "OEBPS/content.opf" gives "OEBPS/". Without a slash, rfind answers npos, npos
  // + 1 wraps to 0 and the folder is empty, which puts the chapter at the archive's root.
  std::string folder = package_path.substr(0, package_path.rfind('/') + 1);
  z.add(folder + "ch1.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Chapter one.</p></body></html>");
  for (const auto& [name, data] : files) z.add(name, data);
  return z;
}

void EpubFixture::write(const std::filesystem::path& path) const { zip().write(path); }

// The explicit length takes exactly the four signature bytes; the tag makes the contents of two
// images differ.
std::string jpeg_bytes(const std::string& tag) { return std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF " + tag; }
std::string png_bytes(const std::string& tag) { return std::string("\x89PNG\r\n\x1A\n", 8) + tag; }

std::string pdf_bytes() { return "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"; }

// The layout is a 78-byte header, one 8-byte record entry, two padding bytes, then the record.
// Numbers are stored with the high byte first.
std::string palmdb_bytes(uint16_t encryption_type) {
  std::string db(78, '\0');
  db.replace(0, 10, "Fixture db");
  db.replace(60, 8, "BOOKMOBI");
  db[77] = 1;  // one record
  std::string entry(8, '\0');
  // 78 + 8 + 2 = 88, so the four offset bytes become 00 00 00 58 in hex. The value must match the
  // concatenation in the return statement.
  uint32_t offset = 78 + 8 + 2;  // after the record list and its two padding bytes
  entry[0] = static_cast<char>(offset >> 24);
  entry[1] = static_cast<char>(offset >> 16);
  entry[2] = static_cast<char>(offset >> 8);
  entry[3] = static_cast<char>(offset);
  std::string record(16, '\0');
  record[1] = 2;  // PalmDOC compression
  // Bytes 12 and 13 of the record hold the type: 2 is stored as 00 02.
  record[12] = static_cast<char>(encryption_type >> 8);
  record[13] = static_cast<char>(encryption_type & 0xFF);
  return db + entry + std::string(2, '\0') + record + "text of the book";
}

std::string cbz_bytes() {
  return ZipFixture().add("001.jpg", jpeg_bytes("page 1"), false).add("002.png", png_bytes("page 2"), false).bytes();
}

}  // namespace kesta::test
