// Generated EPUBs for the benchmarks that copy books out of the library: files of about
// 1 MB (twenty chapters of text and four incompressible images, the package naming "File
// Title {n}" by "File Author"), and a library of them whose metadata was edited after the
// import, so that every copy is rewritten. Deterministic. Aborts on any failure.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "core/store/import_file.h"
#include "core/store/library.h"
#include "core/store/metadata.h"
#include "core/zip/zip_writer.h"

namespace kesta::bench {

// An EPUB 2 of about 1 MB as books are: some chapters of text (which deflates well) and
// images (which do not).
inline void write_book_epub(const std::filesystem::path& path, int n, std::mt19937& random) {
  auto writer = kesta::zip::ZipWriter::create(path);
  if (!writer.ok()) std::abort();
  kesta::zip::EntryOptions stored;
  stored.method = kesta::zip::EntryOptions::Method::Stored;
  const std::string id = std::to_string(n);
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uid\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
      "    <dc:title>File Title " +
      id +
      "</dc:title>\n"
      "    <dc:creator opf:role=\"aut\">File Author</dc:creator>\n"
      "    <dc:language>en</dc:language>\n"
      "    <dc:identifier id=\"uid\">urn:uuid:bench-" +
      id +
      "</dc:identifier>\n"
      "    <meta name=\"cover\" content=\"cover\"/>\n"
      "  </metadata>\n  <manifest>\n";
  std::string spine;
  for (int c = 0; c < 20; ++c) {
    opf += "    <item id=\"c" + std::to_string(c) + "\" href=\"text/c" + std::to_string(c) +
           ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"c" + std::to_string(c) + "\"/>";
  }
  for (int i = 0; i < 4; ++i)
    opf += "    <item id=\"" + std::string(i == 0 ? "cover" : "i" + std::to_string(i)) + "\" href=\"images/i" +
           std::to_string(i) + ".jpg\" media-type=\"image/jpeg\"/>\n";
  opf += "  </manifest>\n  <spine>" + spine + "</spine>\n</package>\n";

  auto check = [](auto result) {
    if (!result.ok()) std::abort();
  };
  check(writer->start_entry("mimetype", stored));
  check(writer->write(std::string_view("application/epub+zip")));
  check(writer->start_entry("META-INF/container.xml"));
  check(writer->write(std::string_view(
      "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
      "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>")));
  check(writer->start_entry("OEBPS/content.opf"));
  check(writer->write(opf));
  for (int c = 0; c < 20; ++c) {
    std::string page = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    for (int p = 0; p < 150; ++p)
      page += "<p>Paragraph " + std::to_string(p) + " of chapter " + std::to_string(c) + " in book " + id +
              ", with the words a chapter has, " + std::to_string(random() % 100000) + ".</p>";
    page += "</body></html>";
    check(writer->start_entry("OEBPS/text/c" + std::to_string(c) + ".xhtml"));
    check(writer->write(page));
  }
  for (int i = 0; i < 4; ++i) {
    std::string image = "\xFF\xD8\xFF\xE0";
    image.resize(190 * 1024);
    for (size_t k = 4; k < image.size(); ++k) image[k] = static_cast<char>(random());
    check(writer->start_entry("OEBPS/images/i" + std::to_string(i) + ".jpg", stored));
    check(writer->write(image));
  }
  check(writer->finish());
  check(writer->close());
}

struct EpubLibrary {
  std::filesystem::path root;                       // a private temp folder holding all below
  std::optional<Library> library;                   // in root/kesta
  std::vector<std::int64_t> ids;                    // the books, in the order made
  std::vector<std::filesystem::path> files;         // the generated files, before the import
  std::vector<std::filesystem::path> stored_files;  // the library's copies of them
};

// A library of `count` generated EPUBs, each book's title, authors, series, tags,
// publisher and language changed in the library after the import.
inline EpubLibrary make_epub_library(int count) {
  namespace fs = std::filesystem;
  EpubLibrary made;
  made.root = make_temp_folder();
  fs::create_directories(made.root / "files");
  fs::create_directories(made.root / "kesta");
  auto library = open_library(made.root / "kesta");
  if (!library.ok()) std::abort();
  made.library.emplace(std::move(library).value());
  std::mt19937 random(42);
  for (int n = 1; n <= count; ++n) {
    fs::path file = made.root / "files" / ("book-" + std::to_string(n) + ".epub");
    write_book_epub(file, n, random);
    auto added = add_book_file(*made.library, file);
    if (!added.ok()) std::abort();
    Metadata m = added->book.metadata;
    m.title = "Library Title " + std::to_string(n);
    m.authors = {"Library Author", "Second Author"};
    m.series = "Series " + std::to_string(n % 20);
    m.series_index = n % 7 + 1;
    m.tags = {"fiction", "exported"};
    m.publisher = "Publisher";
    m.language = "pl";
    auto json = metadata_json(m);
    if (!json.ok() ||
        !made.library->conn.execute("UPDATE books SET metadata = ?1 WHERE id = ?2", *json, added->book.id).ok())
      std::abort();
    made.ids.push_back(added->book.id);
    made.files.push_back(file);
    made.stored_files.push_back(added->book.files.front().path);
  }
  return made;
}

}  // namespace kesta::bench
