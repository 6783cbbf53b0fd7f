// Test fixtures: small EPUB files (a stored "mimetype" first, META-INF/container.xml, a
// package document and whatever else a test adds) and the other book files the library
// meets (PDF, PalmDB for MOBI and AZW3, CBZ, TXT). Built with the independent fixture
// ZIP writer. Single-threaded test code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/zip_builder.h"

namespace kesta::test {

// A package document: <package version=…> with the given metadata content (inside a
// <metadata> element declaring the dc and opf prefixes), manifest items and a spine.
std::string opf_text(const std::string& metadata_xml, const std::string& manifest_xml = "",
                     const std::string& version = "3.0");
std::string container_text(const std::string& package_path);

struct EpubFixture {
  std::string package_path = "OEBPS/content.opf";
  // The package document; empty means opf_text(metadata_xml, manifest_xml, version).
  std::string package;
  std::string metadata_xml = "<dc:title>Untitled fixture</dc:title>";
  std::string manifest_xml;
  std::string version = "3.0";
  // The container document; empty means container_text(package_path); nullopt leaves
  // META-INF/container.xml out.
  std::optional<std::string> container = std::string();
  std::vector<std::pair<std::string, std::string>> files;  // further entries, in order

  EpubFixture& file(std::string name, std::string data) {
    files.emplace_back(std::move(name), std::move(data));
    return *this;
  }
  std::string package_document() const;
  ZipFixture zip() const;
  std::string bytes() const { return zip().bytes(); }
  void write(const std::filesystem::path& path) const;
};

// A few bytes that start like the image type they claim to be.
std::string jpeg_bytes(const std::string& tag = "cover");
std::string png_bytes(const std::string& tag = "cover");

// "%PDF-1.4" and a minimal body.
std::string pdf_bytes();
// A PalmDB with one record whose PalmDOC header carries the encryption type.
std::string palmdb_bytes(uint16_t encryption_type);
// A comic archive: two images.
std::string cbz_bytes();

}  // namespace kesta::test
