/*
 * Builds a ZIP archive front to back through one buffer into a sink, either a file the writer
 * opens or one the caller supplies. A started entry gets a local header with zeros, then its data,
 * and finish_entry goes back to fill in checksum and sizes; copy_raw instead moves already
 * compressed data whose values are known. Both leave a record, from which finish writes the
 * central directory and the end records. All of this shares State, where a failed write is
 * remembered and blocks later work. Calls run start_entry, write, finish, then sync and close.
 */
#include "core/zip/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/zip/zip_errors.h"
#include "core/zip/zip_format.h"

namespace kesta::zip {

namespace {

constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionStored = 10;
// The host system sits in the high byte of the made-by field and the version in the low byte, so
// together with 45 this gives 0x032D.
constexpr uint16_t kMadeByUnix = 3 << 8;
// The largest 32-bit value doubles as the marker that sends a reader to the ZIP64 field, so a real
// value equal to it needs ZIP64 too. That is why the tests use >=.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
// Bytes gathered before one write to the file. One buffer of this size is kept for the
// writer's life: growing a large one afresh for every archive cost more (copies and page
// faults) than the writing itself when many small archives are made in a row.
constexpr size_t kFlushAt = 256 * 1024;
constexpr size_t kChunk = 64 * 1024;

// ZIP numbers are little-endian: 0x1234 is appended as 34 12. The wider forms build on this one,
// low half first.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<uint32_t>(v >> 32));
}
uint32_t clamp32(uint64_t v) { return v >= kMax32 ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(v); }

// The extra field without its ZIP64 part, which the writer makes anew for each copy.
std::string without_zip64(std::string_view extra) {
  std::string out;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint16_t id =
        static_cast<uint16_t>(static_cast<unsigned char>(extra[at]) | (static_cast<unsigned char>(extra[at + 1]) << 8));
    uint16_t size = static_cast<uint16_t>(static_cast<unsigned char>(extra[at + 2]) |
                                          (static_cast<unsigned char>(extra[at + 3]) << 8));
    // A field is a 4-byte head (id, size) plus its data, so size 5 takes 9 bytes. The check keeps
    // at within extra, which the substr calls rely on.
    if (at + 4 + size > extra.size()) {
      out.append(extra.substr(at));  // not a well-formed field list: keep the rest as it is
      return out;
    }
    if (id != kZip64ExtraId) out.append(extra.substr(at, 4 + size));
    at += 4 + size;
  }
  // One to three leftover bytes are too short for a field head and are kept as they are.
  out.append(extra.substr(at));
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What finish needs to write an entry's central record, held in memory until then because the
// directory follows all entry data.
struct CentralRecord {
  std::string raw_name;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  DosDateTime modified;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint64_t header_offset = 0;
  std::string extra;  // without a ZIP64 field
  std::string comment;
  bool large_file = false;  // the local header carries its sizes in a ZIP64 field
};

}  // namespace

struct ZipWriter::State {
  int fd = -1;  // the file create() opened, or -1 when writing to a caller's sink
  std::optional<DescriptorSink> own_sink;
  // Points at own_sink or at the caller's sink. State lives on the heap, so the pointer stays
  // valid when the ZipWriter is moved.
  FileSink* sink = nullptr;
  std::string buffer;
  uint64_t buffer_base = 0;  // file offset of buffer[0]
  // Set when a failure leaves the output in doubt. From then on usable and sync return this same
  // error instead of writing more.
  std::optional<CoreError> broken;
  bool finished = false;
  std::vector<CentralRecord> records;

  // The entry being written.
  bool open = false;
  CentralRecord current;
  // True exactly while zs holds zlib memory that deflateEnd must release.
  bool deflating = false;
  z_stream zs{};

  // Releases resources only: buffered bytes are dropped, and an archive that was not finished
  // stays without its directory.
  ~State() {
    if (deflating) deflateEnd(&zs);
    if (fd >= 0) ::close(fd);
  }

  uint64_t position() const { return buffer_base + buffer.size(); }

  CoreResult<void> usable() const {
    if (broken) return fail(*broken);
    if (finished) return fail(unsupported_archive("the archive is already finished"));
    return {};
  }

  CoreResult<void> os_failure(int error_number) {
    broken = io_error_from_errno(error_number);
    return fail(*broken);
  }

  CoreResult<void> write_at(uint64_t offset, const char* data, size_t size) {
    auto written = sink->write_at(offset, std::string_view(data, size));
    if (!written.ok()) broken = written.error();
    return written;
  }

  // buffer_base advances only after the write succeeded, so position() is the same before and
  // after a flush.
  CoreResult<void> flush() {
    TRY(write_at(buffer_base, buffer.data(), buffer.size()));
    buffer_base += buffer.size();
    buffer.clear();
    return {};
  }

  // Keeps the buffer at or below kFlushAt. With 200 KiB buffered, a 100 KiB piece flushes first
  // and is then buffered; a 300 KiB piece flushes and goes straight to the sink.
  CoreResult<void> append(std::string_view bytes) {
    if (buffer.size() + bytes.size() > kFlushAt) {
      TRY(flush());
      // A piece as large as the buffer itself goes to the file without being copied.
      if (bytes.size() >= kFlushAt) {
        TRY(write_at(buffer_base, bytes.data(), bytes.size()));
        buffer_base += bytes.size();
        return {};
      }
    }
    if (buffer.capacity() < kFlushAt) buffer.reserve(kFlushAt);
    buffer.append(bytes);
    return {};
  }

  // Overwrites bytes written earlier, whether they are still buffered or already in the file.
  CoreResult<void> patch(uint64_t offset, std::string_view bytes) {
    // The range may straddle the flushed part and the buffer. With buffer_base 100, 8 bytes at
    // offset 96 split into 4 written through the sink and 4 copied to buffer[0].
    if (offset < buffer_base) {
      size_t head = static_cast<size_t>(std::min<uint64_t>(bytes.size(), buffer_base - offset));
      TRY(write_at(offset, bytes.data(), head));
      bytes.remove_prefix(head);
      offset += head;
    }
    // This copy never grows the buffer, so the range patched must already have been appended.
    if (!bytes.empty()) std::memcpy(buffer.data() + (offset - buffer_base), bytes.data(), bytes.size());
    return {};
  }

  // The layout here fixes the offsets finish_entry patches: checksum at 14, sizes at 18, name at
  // 30. The ZIP64 field must stay first after the name, ahead of any other extra data. With a data
  // descriptor the real values follow the data, so zeros stand here.
  CoreResult<void> write_local_header(const CentralRecord& r, bool zip64_extra, std::string_view extra) {
    std::string h;
    put32(h, kLocalHeaderSignature);
    put16(h, r.version_needed);
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.modified.time);
    put16(h, r.modified.date);
    bool descriptor = (r.flags & kFlagDataDescriptor) != 0;
    put32(h, descriptor ? 0 : r.crc);
    put32(h, zip64_extra ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(descriptor ? 0 : r.compressed_size));
    put32(h, zip64_extra ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(descriptor ? 0 : r.uncompressed_size));
    put16(h, static_cast<uint16_t>(r.raw_name.size()));
    // 20 is the ZIP64 field: a 4-byte head and two 8-byte sizes.
    put16(h, static_cast<uint16_t>(extra.size() + (zip64_extra ? 20 : 0)));
    h += r.raw_name;
    if (zip64_extra) {
      put16(h, kZip64ExtraId);
      put16(h, 16);
      // The uncompressed size comes first here, the reverse of the 32-bit pair above.
      put64(h, descriptor ? 0 : r.uncompressed_size);
      put64(h, descriptor ? 0 : r.compressed_size);
    }
    h += extra;
    return append(h);
  }

  // A local header begun without the ZIP64 field has no room for larger sizes, and it cannot be
  // widened once data follows it. The failure is therefore permanent for the whole archive.
  CoreResult<void> check_small(const CentralRecord& r) {
    if (!r.large_file && (r.uncompressed_size >= kMax32 || r.compressed_size >= kMax32)) {
      broken = unsupported_archive(r.raw_name + " reached 4 GiB but was not started in the large-file form");
      return fail(*broken);
    }
    return {};
  }

  // Feeds zlib and appends whatever it produces, counting the compressed size from the output.
  // zlib may hold input back, so a call can append nothing until Z_FINISH drains it.
  CoreResult<void> deflate_some(const uint8_t* data, size_t size, int flush_mode) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    char out[kChunk];
    while (true) {
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = sizeof out;
      int status = ::deflate(&zs, flush_mode);
      if (status == Z_STREAM_ERROR) {
        broken = invalid_archive("compression failed");
        return fail(*broken);
      }
      size_t made = sizeof out - zs.avail_out;
      current.compressed_size += made;
      TRY(append(std::string_view(out, made)));
      // A full output chunk may mean more is waiting, so the loop goes round again even with no
      // input left. If nothing was waiting, deflate reports Z_BUF_ERROR with the chunk untouched,
      // which is harmless and ends the loop. Finishing ends only at Z_STREAM_END.
      if (flush_mode == Z_FINISH ? status == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
    }
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete. A moved-from writer has no State, so it may only be
// destroyed or assigned to.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

CoreResult<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  // An existing file at this path is emptied at once, before anything is written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_error_from_errno());
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->sink = &state->own_sink.emplace(fd);
  return ZipWriter(std::move(state));
}

// The sink is borrowed and must outlive the writer. Offsets count from 0, so the archive begins at
// the sink's start.
ZipWriter ZipWriter::to_sink(FileSink& sink) {
  auto state = std::make_unique<State>();
  state->sink = &sink;
  return ZipWriter(std::move(state));
}

// Counts buffered bytes too, so it can run ahead of the file, and it drops back after abort_entry.
uint64_t ZipWriter::bytes_written() const { return state_->position(); }

CoreResult<void> ZipWriter::start_entry(std::string_view name, const EntryOptions& options) {
  State& s = *state_;
  // Closes the previous entry, if one is open, and also refuses a broken or finished writer. The
  // name and compression checks below fail before any byte of the new entry is written.
  TRY(finish_entry());
  if (name.size() > 0xFFFF) return fail(unsupported_archive("an entry name longer than 65535 bytes"));
  bool deflate = options.method == EntryOptions::Method::Deflated;
  CentralRecord r;
  r.raw_name = std::string(name);
  r.large_file = options.large_file;
  r.method = deflate ? kMethodDeflated : kMethodStored;
  r.version_needed = options.large_file ? kVersionZip64 : deflate ? kVersionDeflate : kVersionStored;
  r.version_made_by = static_cast<uint16_t>((options.unix_permissions ? kMadeByUnix : 0) | kVersionZip64);
  // The flag tells readers the name is UTF-8. Plain ASCII reads the same either way and goes
  // without it.
  r.flags = is_ascii(name) ? 0 : kFlagUtf8;
  r.modified = options.modified;
  // Unix mode goes in the upper 16 bits, with the regular-file bit added: 0644 becomes 0100644,
  // stored as 0x81A40000.
  if (options.unix_permissions) r.external_attributes = (0100000u | (*options.unix_permissions & 07777)) << 16;
  // Must be taken before the header is appended; patching, aborting and the central record all
  // depend on it.
  r.header_offset = s.position();
  if (deflate) {
    int level = std::clamp(options.level, 0, 9);
    // Negative window bits make zlib emit a raw deflate stream without its own header and trailer,
    // as ZIP requires.
    if (deflateInit2(&s.zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail(invalid_archive("could not start compression"));
    s.deflating = true;
  }
  s.current = std::move(r);
  s.open = true;
  // Sizes and checksum are not known yet: the header is written with zeros and
  // completed by finish_entry.
  return s.write_local_header(s.current, s.current.large_file, {});
}

CoreResult<void> ZipWriter::write(std::string_view bytes) {
  return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

CoreResult<void> ZipWriter::write(std::span<const uint8_t> bytes) {
  State& s = *state_;
  TRY(s.usable());
  if (!s.open) return fail(unsupported_archive("no entry has been started"));
  // An empty span may carry a null pointer, for which crc32 returns its initial value and would
  // wipe the running checksum.
  if (bytes.empty()) return {};
  // The checksum and uncompressed size cover the bytes as given, before compression.
  s.current.crc = static_cast<uint32_t>(::crc32(s.current.crc, bytes.data(), static_cast<uInt>(bytes.size())));
  s.current.uncompressed_size += bytes.size();
  if (s.deflating) {
    TRY(s.deflate_some(bytes.data(), bytes.size(), Z_NO_FLUSH));
  } else {
    s.current.compressed_size += bytes.size();
    TRY(s.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  // Checked after each piece, so an oversized entry stops early rather than at its end.
  return s.check_small(s.current);
}

CoreResult<void> ZipWriter::finish_entry() {
  State& s = *state_;
  TRY(s.usable());
  // No open entry counts as success, which lets start_entry, copy_raw and finish call this
  // unconditionally.
  if (!s.open) return {};
  CentralRecord& r = s.current;
  if (s.deflating) {
    TRY(s.deflate_some(nullptr, 0, Z_FINISH));
    deflateEnd(&s.zs);
    s.deflating = false;
  }
  // Checked again because finishing the deflate stream may have added bytes.
  TRY(s.check_small(r));
  std::string crc;
  put32(crc, r.crc);
  TRY(s.patch(r.header_offset + 14, crc));
  if (r.large_file) {
    std::string sizes;
    put64(sizes, r.uncompressed_size);
    put64(sizes, r.compressed_size);
    // Skips the 30 fixed bytes, the name and the 4-byte field head: for a 5-byte name, the sizes
    // go 39 bytes after the header's start.
    TRY(s.patch(r.header_offset + 30 + r.raw_name.size() + 4, sizes));
  } else {
    std::string sizes;
    put32(sizes, static_cast<uint32_t>(r.compressed_size));
    put32(sizes, static_cast<uint32_t>(r.uncompressed_size));
    TRY(s.patch(r.header_offset + 18, sizes));
  }
  s.records.push_back(std::move(r));
  // Resets the checksum and counters, which the next entry must begin from zero.
  s.current = {};
  s.open = false;
  return {};
}

// Drops the open entry by cutting the output back to where its header began. It has no record yet,
// so the directory needs no change.
CoreResult<void> ZipWriter::abort_entry() {
  State& s = *state_;
  TRY(s.usable());
  if (!s.open) return fail(unsupported_archive("no entry has been started"));
  if (s.deflating) {
    deflateEnd(&s.zs);
    s.deflating = false;
  }
  uint64_t start = s.current.header_offset;
  // The whole entry is still buffered: with buffer_base 1000 and start 1200, the buffer shrinks to
  // 200 bytes.
  if (start >= s.buffer_base) {
    s.buffer.resize(static_cast<size_t>(start - s.buffer_base));
  } else {
    // The entry began in the flushed part, so everything buffered belongs to it and the sink must
    // be cut as well.
    s.buffer.clear();
    if (auto cut = s.sink->truncate(start); !cut.ok()) {
      s.broken = cut.error();
      return cut;
    }
    s.buffer_base = start;
  }
  s.current = {};
  s.open = false;
  return {};
}

// Copies the entry without inflating it, so its data is not compared with the checksum carried
// over. The local header and raw stream are opened before writing begins, so a failure there adds
// nothing to the archive.
CoreResult<void> ZipWriter::copy_raw(const ZipReader& from, size_t index) {
  State& s = *state_;
  TRY(finish_entry());
  const ZipEntry& e = from.entry(index);
  LocalHeader local = TRY(from.local_header(index));
  ZipRawStream raw = TRY(from.open_raw(index));

  CentralRecord r;
  r.raw_name = e.raw_name;
  r.version_made_by = e.version_made_by;
  r.flags = e.flags;
  // The sizes are known, so they go into the local header. Only an encrypted entry keeps
  // its data descriptor: its password check byte depends on that flag.
  if (!e.encrypted()) r.flags &= static_cast<uint16_t>(~kFlagDataDescriptor);
  r.method = e.method;
  r.modified = e.modified;
  r.crc = e.crc32;
  r.compressed_size = e.compressed_size;
  r.uncompressed_size = e.uncompressed_size;
  r.internal_attributes = e.internal_attributes;
  r.external_attributes = e.external_attributes;
  r.extra = without_zip64(e.central_extra);
  r.comment = e.comment;
  r.large_file = r.compressed_size >= kMax32 || r.uncompressed_size >= kMax32;
  r.version_needed = r.large_file ? std::max(e.version_needed, kVersionZip64) : e.version_needed;
  r.header_offset = s.position();

  TRY(s.usable());
  // Local and central extra fields can differ, so each copy is taken from its own source.
  TRY(s.write_local_header(r, r.large_file, without_zip64(local.extra)));
  char chunk[kChunk];
  while (true) {
    size_t n = TRY(raw.read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(chunk), sizeof chunk)));
    if (n == 0) break;
    TRY(s.append(std::string_view(chunk, n)));
  }
  // Follows the data and is not part of compressed_size. Here the compressed size comes first, and
  // both sizes take 8 bytes in the large form.
  if (r.flags & kFlagDataDescriptor) {
    std::string d;
    put32(d, kDataDescriptorSignature);
    put32(d, r.crc);
    if (r.large_file) {
      put64(d, r.compressed_size);
      put64(d, r.uncompressed_size);
    } else {
      put32(d, static_cast<uint32_t>(r.compressed_size));
      put32(d, static_cast<uint32_t>(r.uncompressed_size));
    }
    TRY(s.append(d));
  }
  s.records.push_back(std::move(r));
  return {};
}

CoreResult<void> ZipWriter::finish() {
  State& s = *state_;
  TRY(finish_entry());
  uint64_t directory_offset = s.position();
  for (const CentralRecord& r : s.records) {
    // The central record takes a ZIP64 field only for values that do not fit, whatever the
    // local header did: several readers trust a central 0xFFFFFFFF only when they must.
    bool zip64_sizes = r.uncompressed_size >= kMax32 || r.compressed_size >= kMax32;
    bool zip64_offset = r.header_offset >= kMax32;
    std::string zip64;
    // The two sizes go in together when either is too large, the offset only when it is. A small
    // entry starting past 4 GiB thus gets a single 8-byte value.
    if (zip64_sizes || zip64_offset) {
      std::string fields;
      if (zip64_sizes) {
        put64(fields, r.uncompressed_size);
        put64(fields, r.compressed_size);
      }
      if (zip64_offset) put64(fields, r.header_offset);
      put16(zip64, kZip64ExtraId);
      put16(zip64, static_cast<uint16_t>(fields.size()));
      zip64 += fields;
    }
    std::string h;
    put32(h, kCentralHeaderSignature);
    put16(h, r.version_made_by);
    put16(h, zip64.empty() ? r.version_needed : std::max(r.version_needed, kVersionZip64));
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.modified.time);
    put16(h, r.modified.date);
    put32(h, r.crc);
    put32(h, zip64_sizes ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(r.compressed_size));
    put32(h, zip64_sizes ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(r.uncompressed_size));
    put16(h, static_cast<uint16_t>(r.raw_name.size()));
    put16(h, static_cast<uint16_t>(zip64.size() + r.extra.size()));
    put16(h, static_cast<uint16_t>(r.comment.size()));
    put16(h, 0);  // disk
    put16(h, r.internal_attributes);
    put32(h, r.external_attributes);
    put32(h, zip64_offset ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(r.header_offset));
    h += r.raw_name;
    h += zip64;
    h += r.extra;
    h += r.comment;
    TRY(s.append(h));
  }
  uint64_t directory_end = s.position();
  uint64_t directory_size = directory_end - directory_offset;
  uint64_t count = s.records.size();
  std::string end;
  // 0xFFFF is itself the marker for a larger count, so 65,535 entries already need the ZIP64
  // records while 65,534 do not.
  if (count >= 0xFFFF || directory_offset >= kMax32 || directory_size >= kMax32) {
    put32(end, kZip64EndSignature);
    // Counts the bytes after this size field: 2+2+4+4 and four 8-byte values make 44.
    put64(end, 44);
    put16(end, kMadeByUnix | kVersionZip64);
    put16(end, kVersionZip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, kZip64LocatorSignature);
    put32(end, 0);
    // The ZIP64 end record was placed right after the directory, so it begins at directory_end.
    put64(end, directory_end);
    put32(end, 1);
  }
  put32(end, kEndSignature);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  put16(end, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  put32(end, clamp32(directory_size));
  put32(end, clamp32(directory_offset));
  put16(end, 0);  // no archive comment
  TRY(s.append(end));
  TRY(s.flush());
  // Set only once everything has reached the sink. Entry calls are refused from here on, while
  // sync and close still work.
  s.finished = true;
  return {};
}

CoreResult<void> ZipWriter::sync() {
  State& s = *state_;
  // Does not use usable(), which would refuse a finished archive, the very case sync is meant to
  // serve.
  if (s.broken) return fail(*s.broken);
  TRY(s.flush());
  // With a caller's sink there is no descriptor to sync, so flushing is all that happens. The same
  // holds after close, so sync has to come before it.
  if (s.fd < 0) return {};
  if (::fsync(s.fd) != 0) return s.os_failure(errno);
  return {};
}

// Flushes nothing, so finish or sync must have run first.
CoreResult<void> ZipWriter::close() {
  State& s = *state_;
  if (s.fd < 0) return {};
  int fd = s.fd;
  // Cleared before closing so that the destructor cannot close the same number again, even if this
  // close fails.
  s.fd = -1;
  if (::close(fd) != 0) return fail(io_error_from_errno());
  return {};
}

}  // namespace kesta::zip
