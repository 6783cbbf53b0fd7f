// Test fixtures: ZIP archives assembled byte by byte, independently of the program's own
// ZIP writer, so that tests can also make the damaged and unusual archives real files
// contain (wrong sizes or checksums, code page 437 names, data descriptors, encryption
// flags, foreign compression methods). Single-threaded test code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::test {

struct ZipFixtureEntry {
  std::string name;  // stored as these bytes
  std::string data;  // uncompressed content
  bool deflate = true;
  uint16_t flags = 0;                         // general-purpose flags; bit 3 adds a data descriptor
  uint16_t method = 0xFFFF;                   // 0xFFFF: 8 when deflate, else 0; any other value is written as given
  std::optional<uint32_t> crc;                // a wrong checksum to claim
  std::optional<uint32_t> uncompressed_size;  // a wrong size to claim (local and central)
  std::string local_extra;
  std::string central_extra;
  uint16_t version_made_by = 20;
  uint32_t external_attributes = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 33;
  // Records that share bytes, as no writer makes them: a compressed size to claim (local
  // and central) in place of the real one; a central record naming the local header of
  // the earlier entry at this index (this entry then writes no local header or data of
  // its own); a distance added to the local header offset the central record gives.
  std::optional<uint32_t> compressed_size;
  std::optional<std::size_t> header_of;
  int32_t offset_delta = 0;
};

class ZipFixture {
 public:
  ZipFixture& add(ZipFixtureEntry entry);
  // A stored or deflated entry with a plain name.
  ZipFixture& add(std::string name, std::string data, bool deflate = true);
  ZipFixture& comment(std::string text);
  // Bytes put before the archive, as in a self-extracting file.
  ZipFixture& prefix(std::string bytes);
  std::string bytes() const;
  void write(const std::filesystem::path& path) const;

 private:
  std::vector<ZipFixtureEntry> entries_;
  std::string comment_;
  std::string prefix_;
};

// Raw deflate of data (no zlib header), as ZIP stores it.
std::string raw_deflate(const std::string& data, int level = 6);
uint32_t crc32_of(const std::string& data);

}  // namespace kesta::test
