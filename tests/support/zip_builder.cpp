/*
 * Assembles a ZIP archive in memory from a list of entries: local headers with their data first,
 * then the central directory, then the end record. Entries are only collected until bytes() is
 * called, which leaves the fixture unchanged, so it can be called again. Values an entry claims
 * replace the computed ones in the headers, while the data written stays the same.
 */
#include "tests/support/zip_builder.h"

#include "tests/support/temp_folder.h"

#include <zlib.h>

#include <stdexcept>

namespace kesta::test {

namespace {
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" signature.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
}  // namespace

std::string raw_deflate(const std::string& data, int level) {
  z_stream zs{};
  // Negative window bits ask zlib for a bare deflate stream, without its header and checksum.
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // Room for the worst case, so that a single call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

uint32_t crc32_of(const std::string& data) {
  return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

ZipFixture& ZipFixture::add(ZipFixtureEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipFixture& ZipFixture::add(std::string name, std::string data, bool deflate) {
  ZipFixtureEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.deflate = deflate;
  return add(std::move(e));
}

ZipFixture& ZipFixture::comment(std::string text) {
  comment_ = std::move(text);
  return *this;
}

ZipFixture& ZipFixture::prefix(std::string bytes) {
  prefix_ = std::move(bytes);
  return *this;
}

std::string ZipFixture::bytes() const {
  std::string out = prefix_;
  std::string central;
  std::vector<uint32_t> offsets;
  for (const ZipFixtureEntry& e : entries_) {
    std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    // An explicit method changes only the label: with deflate on, the data is still deflated.
    uint16_t method = e.method != 0xFFFF ? e.method : (e.deflate ? 8 : 0);
    // Taken over the uncompressed data, as ZIP requires, whichever method is used.
    uint32_t crc = e.crc.value_or(crc32_of(e.data));
    uint32_t size = e.uncompressed_size.value_or(static_cast<uint32_t>(e.data.size()));
    bool descriptor = (e.flags & 0x0008) != 0;
    // Offsets count from the start of the archive proper, as a self-extractor's would.
    uint32_t offset = static_cast<uint32_t>(out.size() - prefix_.size());
    // Only an earlier entry can be named; at() throws for this entry's own index or a later one.
    if (e.header_of) offset = offsets.at(*e.header_of);
    // Recorded before the delta is added, so a later header_of finds the true place of the header.
    offsets.push_back(offset);
    // A negative delta works through unsigned wrap-around: 50 with -10 gives 40.
    offset += static_cast<uint32_t>(e.offset_delta);
    const uint32_t compressed = e.compressed_size.value_or(static_cast<uint32_t>(stored.size()));

    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, e.flags);
    put16(local, method);
    put16(local, e.dos_time);
    put16(local, e.dos_date);
    // With bit 3 set the local header holds zeros, and the real values follow the data in the
    // descriptor. The central record carries them in either case.
    put32(local, descriptor ? 0 : crc);
    put32(local, descriptor ? 0 : compressed);
    put32(local, descriptor ? 0 : size);
    put16(local, static_cast<uint32_t>(e.name.size()));
    put16(local, static_cast<uint32_t>(e.local_extra.size()));
    local += e.name;
    local += e.local_extra;
    // An entry that borrows a header adds nothing here, only its central record below.
    if (!e.header_of) {
      out += local;
      out += stored;
    }
    if (descriptor && !e.header_of) {
      put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, compressed);
      put32(out, size);
    }

    put32(central, 0x02014b50);
    put16(central, e.version_made_by);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, method);
    put16(central, e.dos_time);
    put16(central, e.dos_date);
    put32(central, crc);
    put32(central, compressed);
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, static_cast<uint32_t>(e.central_extra.size()));
    // Three zeros: no entry comment, first disk, no internal attributes.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.external_attributes);
    put32(central, offset);
    central += e.name;
    central += e.central_extra;
  }
  // Counted without the prefix, like the entry offsets: with a 100-byte prefix and 300 bytes of
  // entries it is 300, not 400.
  uint32_t directory_offset = static_cast<uint32_t>(out.size() - prefix_.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk and in total, the same for a single-disk archive. Borrowing entries count
  // too, as each has a central record.
  put16(out, static_cast<uint32_t>(entries_.size()));
  put16(out, static_cast<uint32_t>(entries_.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, directory_offset);
  put16(out, static_cast<uint32_t>(comment_.size()));
  out += comment_;
  return out;
}

void ZipFixture::write(const std::filesystem::path& path) const { write_file(path, bytes()); }

}  // namespace kesta::test
