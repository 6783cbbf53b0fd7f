/*
 * Composes a small EPUB in memory, writes it as a ZIP archive and hands the file over for sending.
 * build_test_book checks the addresses, makes a working folder, has write_test_book fill it and
 * passes the resulting path to send_by_server. write_test_book escapes the words once at the
 * start; the document builders insert them as they are. Failures of the archive or the folder come
 * back as display text.
 */
#include "app/kindle_mail/test_book.h"

#include <stdlib.h>

#include <cerrno>
#include <span>

#include "app/account/delivery.h"
#include "app/kindle_mail/test_book_cover.h"
#include "core/crypto/random.h"
#include "core/ereader/kindle_addresses.h"
#include "core/epub/opf_writer.h"
#include "core/export/kindle_copy.h"
#include "core/files/work_folder.h"
#include "core/text/xml_text.h"
#include "core/zip/zip_writer.h"

namespace kesta::app {
namespace {

namespace fs = std::filesystem;

// The full-path must match the package entry's name in write_test_book, as readers find the book
// through it.
constexpr std::string_view kContainer =
    "<?xml version=\"1.0\"?><container version=\"1.0\" "
    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"OPS/book.opf\" "
    "media-type=\"application/oebps-package+xml\"/></rootfiles></container>";

// The arguments go in unescaped, so title and language must already have passed through
// test_book_xml_text. The hrefs are relative to OPS/ and must match the entry names there. The
// cover is declared twice: the meta element is the older EPUB 2 convention, the cover-image
// property the EPUB 3 one.
std::string package_document(const std::string& uuid, const std::string& title, const std::string& language) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
         "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:identifier id=\"id\">urn:uuid:" +
         uuid + "</dc:identifier><dc:title>" + title + "</dc:title><dc:creator>Kesta</dc:creator><dc:language>" +
         language +
         "</dc:language><meta property=\"dcterms:modified\">2026-01-01T00:00:00Z</meta><meta name=\"cover\" "
         "content=\"cover\"/></metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" "
         "media-type=\"application/xhtml+xml\" properties=\"nav\"/><item id=\"text\" href=\"text.xhtml\" "
         "media-type=\"application/xhtml+xml\"/><item id=\"cover\" href=\"cover.jpg\" media-type=\"image/jpeg\" "
         "properties=\"cover-image\"/></manifest><spine><itemref idref=\"text\"/></spine></package>";
}

// body is inserted as markup, so any text inside it must be escaped beforehand, like title and
// language.
std::string xhtml_document(const std::string& title, const std::string& language, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"" +
         language + "\" xml:lang=\"" + language + "\"><head><title>" + title + "</title></head><body>" + body +
         "</body></html>";
}

CoreResult<void> write_entries(zip::ZipWriter& writer,
                               std::span<const std::pair<std::string_view, std::string_view>> entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zip::EntryOptions options;
    // EPUB requires the first entry, mimetype, to be stored uncompressed, so that the file type
    // can be read at a fixed place. The order of the entries passed in therefore matters.
    options.method = i == 0 ? zip::EntryOptions::Method::Stored : zip::EntryOptions::Method::Deflated;
    options.level = 6;
    options.unix_permissions = 0644;
    TRY(writer.start_entry(entries[i].first, options));
    TRY(writer.write(entries[i].second));
  }
  TRY(writer.finish());
  return writer.close();
}

}  // namespace

std::string test_book_xml_text(std::string_view text) { return epub::escape_entities(kept_text(text)); }

// "A/B: C" becomes "A-B- C.epub". Replacing the separators keeps the title a single path
// component.
std::string test_book_file_name(std::string_view title) {
  std::string name(title);
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\\') c = '-';
  }
  return name + ".epub";
}

Result<fs::path, std::string> write_test_book(const fs::path& folder, const TestBookWords& words) {
  std::string title = test_book_xml_text(words.title);
  std::string text = test_book_xml_text(words.text);
  std::string language = test_book_xml_text(words.language);
  std::string uuid = new_uuid_v4();
  std::string package = package_document(uuid, title, language);
  std::string nav = xhtml_document(
      title, language, "<nav epub:type=\"toc\"><ol><li><a href=\"text.xhtml\">" + title + "</a></li></ol></nav>");
  std::string chapter = xhtml_document(title, language, "<h1>" + title + "</h1><p>" + text + "</p>");
  // The length is given explicitly because image data may hold zero bytes.
  std::string_view cover(reinterpret_cast<const char*>(kTestBookCover), kTestBookCoverSize);
  // The pairs only view the strings above, which must stay alive and unchanged until write_entries
  // returns.
  const std::pair<std::string_view, std::string_view> entries[] = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", kContainer},
      {"OPS/book.opf", package},
      {"OPS/nav.xhtml", nav},
      {"OPS/text.xhtml", chapter},
      {"OPS/cover.jpg", cover},
  };

  // Takes the title as given, not the escaped one: "Tom & Ann" names the file "Tom & Ann.epub",
  // while the documents inside hold "Tom &amp; Ann".
  fs::path path = folder / test_book_file_name(words.title);
  auto writer = zip::ZipWriter::create(path);
  if (!writer.ok()) return fail(writer.error().display());
  auto written = write_entries(*writer, entries);
  if (!written.ok()) return fail(written.error().display());
  return path;
}

Result<void, std::string> build_test_book(const std::vector<std::string>& kindles, const TestBookWords& words) {
  // Checked first, so refused addresses cost neither a folder nor a book.
  if (auto refused = check_kindle_addresses(kindles)) return fail(std::move(*refused));
  // The folder object has to outlive send_by_server, since the book lies inside it.
  auto folder = WorkFolder::create(kKindleWorkFolderPrefix);
  if (!folder.ok()) return fail(folder.error().display());
  fs::path book = TRY(write_test_book(folder->path(), words));
  return send_by_server(kindles, book, true);
}

}  // namespace kesta::app
