/*
 * Opens a ZIP archive through a random-access source and hands out its entries decompressed or as
 * stored. Opening works from the back: the end record at the tail leads to the central directory,
 * whose records become the entry list. A data limit for each entry and the name index are then
 * built from that list and refer to positions in it. Reading an entry goes through its local
 * header, which gives the start of its data. The decoding stream pulls bytes on demand and runs
 * its final checks at the end, so data counts as verified once a read with room answers zero.
 */
#include "core/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/zip/zip_errors.h"
#include "core/zip/zip_format.h"
#include "core/zip/zip_names.h"

namespace kesta::zip {

namespace {

constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kInputChunk = 64 * 1024;

// Joining the bytes by shifts gives the same value on any host byte order and needs no alignment.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

CoreError truncated() { return invalid_archive("unexpected end of file"); }

// Reads exactly out.size() bytes at offset; fewer is a truncated archive.
CoreResult<void> read_exact(const ZipSource& source, uint64_t offset, std::span<uint8_t> out) {
  size_t got = TRY(source.read_at(offset, out));
  if (got != out.size()) return fail(truncated());
  return {};
}

// Sequential reading of the central directory through a buffer, so that an archive
// whose directory claims to be huge costs only the bytes really there.
class Cursor {
 public:
  Cursor(const ZipSource& source, uint64_t offset, uint64_t end) : source_(source), offset_(offset), end_(end) {}

  // A request may span several refills. On failure the destination may already be partly written.
  CoreResult<void> take(void* out, size_t n) {
    auto* dest = static_cast<uint8_t*>(out);
    while (n > 0) {
      // The buffer starts empty, so the first take triggers the first read. A refill that succeeds
      // leaves at least one byte, so each round makes progress.
      if (pos_ == buffer_.size()) TRY(refill());
      size_t k = std::min(n, buffer_.size() - pos_);
      std::memcpy(dest, buffer_.data() + pos_, k);
      pos_ += k;
      dest += k;
      n -= k;
    }
    return {};
  }
  // The string is allocated before its bytes are known to exist; the callers pass 16-bit lengths,
  // so that is at most 65535 bytes.
  CoreResult<std::string> take_string(size_t n) {
    std::string out(n, '\0');
    TRY(take(out.data(), n));
    return out;
  }

 private:
  CoreResult<void> refill() {
    // The records asked for more than the directory size recorded in the archive, even if the
    // source itself goes on.
    if (offset_ >= end_) return fail(invalid_archive("the central directory ends early"));
    size_t n = static_cast<size_t>(std::min<uint64_t>(kInputChunk, end_ - offset_));
    buffer_.resize(n);
    size_t got = TRY(source_.read_at(offset_, buffer_));
    if (got == 0) return fail(truncated());
    // A short read is accepted here, unlike in read_exact; shrinking the buffer keeps take from
    // using bytes that were not filled.
    buffer_.resize(got);
    offset_ += got;
    pos_ = 0;
    return {};
  }

  // Borrowed, so the source must outlive the cursor.
  const ZipSource& source_;
  uint64_t offset_;
  uint64_t end_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
};

// The directory's place as the archive records it, with the shift still to be added. In a ZIP64
// archive the counts and offsets come from the ZIP64 record, while position and comment still
// describe the classic end record.
struct EndRecord {
  uint64_t position = 0;  // of the end record in the source
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t shift = 0;  // bytes in front of the archive (self-extractors and the like)
  std::string comment;
};

// Searches the tail for the end record, replaces its numbers by those of a ZIP64 record if a
// locator stands before it, and works out the shift from where the records really are.
CoreResult<EndRecord> find_end_record(const ZipSource& source) {
  uint64_t size = source.size();
  if (size < kEndSize) return fail(invalid_archive("Could not find central directory end"));
  // The comment length has 16 bits, so the record begins within the last 22 + 65535 = 65557 bytes.
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
  std::vector<uint8_t> tail(tail_size);
  uint64_t tail_start = size - tail_size;
  TRY(read_exact(source, tail_start, tail));

  // The last signature whose comment fits the bytes after it; failing that, the last
  // signature at all (some writers get the comment length wrong).
  std::optional<size_t> found, fallback;
  // Runs backwards from the last place where 22 bytes still fit down to 0, so the fixed fields
  // read below stay inside the tail.
  for (size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) != kEndSignature) continue;
    if (!fallback) fallback = i;
    // Bytes left over after the comment are tolerated. In a 100-byte file with no comment, a
    // record at 78 fits exactly: 78 + 22 + 0 = 100.
    if (i + kEndSize + le16(&tail[i + 20]) <= tail_size) {
      found = i;
      break;
    }
  }
  if (!found) found = fallback;
  if (!found) return fail(invalid_archive("Could not find central directory end"));

  const uint8_t* p = &tail[*found];
  EndRecord end;
  end.position = tail_start + *found;
  uint16_t disk = le16(p + 4), directory_disk = le16(p + 6);
  uint16_t entries_here = le16(p + 8);
  end.entries = le16(p + 10);
  end.directory_size = le32(p + 12);
  end.directory_offset = le32(p + 16);
  // The fallback record may claim a longer comment than the file holds, so the length is cut to
  // the bytes present.
  size_t comment_size = std::min<size_t>(le16(p + 20), tail_size - *found - kEndSize);
  end.comment.assign(reinterpret_cast<const char*>(p + kEndSize), comment_size);

  // A ZIP64 locator directly before the end record points at the ZIP64 end record.
  bool zip64 = false;
  if (end.position >= kZip64LocatorSize) {
    std::array<uint8_t, kZip64LocatorSize> locator{};
    TRY(read_exact(source, end.position - kZip64LocatorSize, locator));
    if (le32(locator.data()) == kZip64LocatorSignature) {
      zip64 = true;
      // This field is the total number of disks; 0 is accepted as well as 1.
      if (le32(locator.data() + 16) > 1)
        return fail(unsupported_archive("Support for multi-disk files is not implemented"));
      uint64_t recorded = le64(locator.data() + 8);
      std::array<uint8_t, kZip64EndSize> record{};
      uint64_t actual = recorded;
      // A failed read counts as zero bytes here, so it leads to the second place below instead of
      // ending the search.
      bool ok = recorded + kZip64EndSize <= size && source.read_at(recorded, record).value_or(0) == kZip64EndSize &&
                le32(record.data()) == kZip64EndSignature;
      if (!ok && end.position >= kZip64LocatorSize + kZip64EndSize) {
        // Data in front of the archive moves the record; look where it must stand.
        actual = end.position - kZip64LocatorSize - kZip64EndSize;
        ok = source.read_at(actual, record).value_or(0) == kZip64EndSize && le32(record.data()) == kZip64EndSignature &&
             actual >= recorded;
      }
      if (!ok) return fail(invalid_archive("Invalid zip64 end of central directory record"));
      if (le32(record.data() + 16) != 0 || le32(record.data() + 20) != 0)
        return fail(unsupported_archive("Support for multi-disk files is not implemented"));
      end.entries = le64(record.data() + 32);
      end.directory_size = le64(record.data() + 40);
      end.directory_offset = le64(record.data() + 48);
      // With 1000 bytes in front, a record noted at 5000 is found at 6000, and the shift is 1000.
      // The test that actual is not below recorded keeps this subtraction from wrapping.
      end.shift = actual - recorded;
      if (end.directory_offset > UINT64_MAX - end.directory_size ||
          end.directory_offset + end.directory_size + end.shift > actual)
        return fail(invalid_archive("Invalid central directory size or offset"));
    }
  }
  if (!zip64) {
    // The classic disk and count fields are judged only without ZIP64, where they cannot be 0xFFFF
    // markers for values kept elsewhere.
    if (disk != 0 || directory_disk != 0 || entries_here != end.entries)
      return fail(unsupported_archive("Support for multi-disk files is not implemented"));
    // Both values were read as 32-bit numbers, so their 64-bit sum cannot wrap.
    uint64_t directory_end = end.directory_offset + end.directory_size;
    if (directory_end > end.position) return fail(invalid_archive("Invalid central directory size or offset"));
    // The directory is taken to end right where the end record begins. With the record at 5300, an
    // offset of 4000 and a size of 300, the shift is 1000.
    end.shift = end.position - directory_end;
  }
  return end;
}

// Takes the 64-bit values out of a ZIP64 extra field for the fields that hold 0xFFFFFFFF.
void apply_zip64_extra(ZipEntry& entry, bool compressed_full, bool uncompressed_full, bool offset_full) {
  const std::string& extra = entry.central_extra;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    auto* p = reinterpret_cast<const uint8_t*>(extra.data() + at);
    uint16_t id = le16(p), size = le16(p + 2);
    // A field that claims more bytes than are left ends the walk, and the entry keeps its 32-bit
    // values.
    if (at + 4 + size > extra.size()) return;
    if (id == kZip64ExtraId) {
      const uint8_t* field = p + 4;
      size_t left = size;
      // Takes the next eight bytes, or leaves the target unchanged when fewer remain.
      auto next = [&](uint64_t& into) {
        if (left < 8) return;
        into = le64(field);
        field += 8;
        left -= 8;
      };
      // The format fixes this order and stores values just for the fields that are full, so the
      // calls must not be swapped. If only the offset is full, the first eight bytes are the
      // offset.
      if (uncompressed_full) next(entry.uncompressed_size);
      if (compressed_full) next(entry.compressed_size);
      if (offset_full) next(entry.local_header_offset);
      return;
    }
    at += 4 + size;
  }
}

// Where the data of each entry must end at the latest: the next local header in the
// file, or the central directory after the last. Entries share no bytes in any archive a
// writer makes; two records that do (many records naming one local header, or data that
// takes in the headers after it) let a small file inflate to any size, so they are
// refused as damage. An entry's local header and data take at least the fixed header and
// the compressed size, known from its central record; the names and extra fields of the
// local header are checked when the entry is opened, against the limit found here.
// Sorting makes this O(n log n), small beside reading the directory itself.
CoreResult<std::vector<uint64_t>> data_limits(const std::vector<ZipEntry>& entries, uint64_t directory_start) {
  std::vector<std::pair<uint64_t, size_t>> starts;
  starts.reserve(entries.size());
  // The index travels with the offset through the sort, so that each limit can be stored back
  // under its entry's own position.
  for (size_t i = 0; i < entries.size(); ++i) starts.emplace_back(entries[i].local_header_offset, i);
  // Entries with the same offset become neighbours; the first then has a limit equal to its start,
  // no room for a header, and is refused.
  std::sort(starts.begin(), starts.end());
  std::vector<uint64_t> limits(entries.size());
  for (size_t k = 0; k < starts.size(); ++k) {
    const auto [start, index] = starts[k];
    const uint64_t limit = k + 1 < starts.size() ? starts[k + 1].first : directory_start;
    const ZipEntry& e = entries[index];
    // The tests run in this order so that no unsigned subtraction wraps. With a start of 0 and a
    // limit of 130, a size of 100 leaves exactly the 30 bytes of the header and passes; 101 leaves
    // 29 and fails.
    if (start > limit || e.compressed_size > limit - start || limit - start - e.compressed_size < kLocalHeaderSize)
      return fail(invalid_archive("the data of " + e.name + " overlaps " +
                                  (k + 1 < starts.size() ? "another entry" : "the central directory")));
    limits[index] = limit;
  }
  return limits;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Entry streams

struct ZipEntryStream::State {
  // Shared ownership lets a stream outlive the reader that opened it.
  std::shared_ptr<const ZipSource> source;
  std::string name;
  uint16_t method = 0;
  uint32_t expected_crc = 0;
  uint64_t expected_size = 0;
  uint64_t data_offset = 0;
  // Compressed bytes not yet fetched from the source; what waits in the input buffer is no longer
  // counted.
  uint64_t compressed_left = 0;
  uint64_t produced = 0;
  uint32_t crc = 0;
  bool finished = false;  // the data ended and passed its checks
  bool checksum = true;   // false while holds() compares the data instead
  // Set once inflateInit2 has succeeded, so that the destructor ends just a decompressor that was
  // started.
  bool inflating = false;
  // Separate from finished: the last output may arrive together with the end of the deflate data,
  // and the checks then wait for the next read.
  bool stream_end = false;
  // zlib's internal state points back to this struct, so it must keep its address after
  // initialisation. It does, because moving a stream moves the pointer to State and not State
  // itself.
  z_stream zs{};
  std::vector<uint8_t> input;

  ~State() {
    if (inflating) inflateEnd(&zs);
  }

  // Called before a piece is returned, so data that exceeds the header's size is refused at the
  // piece that crosses it.
  CoreResult<void> count(const uint8_t* data, size_t n) {
    produced += n;
    if (produced > expected_size) return fail(entry_size_mismatch(name, true));
    if (checksum) crc = static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
    return {};
  }

  // Runs when the data is exhausted. On failure finished stays false, so a further read meets the
  // same error and not a normal end.
  CoreResult<void> check_end() {
    if (produced != expected_size) return fail(entry_size_mismatch(name, false));
    if (checksum && crc != expected_crc) return fail(entry_checksum_mismatch(name));
    finished = true;
    return {};
  }

  CoreResult<size_t> read_stored(std::span<uint8_t> out) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), compressed_left));
    // read has already turned away an empty buffer, so zero here means that the compressed bytes
    // are used up.
    if (n == 0) {
      TRY(check_end());
      return size_t{0};
    }
    size_t got = TRY(source->read_at(data_offset, out.first(n)));
    if (got != n) return fail(truncated());
    data_offset += n;
    compressed_left -= n;
    TRY(count(out.data(), n));
    return n;
  }

  CoreResult<size_t> read_deflated(std::span<uint8_t> out) {
    // Goes round again when inflate took input without producing output, because returning zero
    // would tell the caller that the entry has ended.
    while (true) {
      if (stream_end) {
        TRY(check_end());
        return size_t{0};
      }
      // inflate still points into the input buffer while avail_in is not zero, so the buffer may
      // be refilled only after it is used up.
      if (zs.avail_in == 0 && compressed_left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kInputChunk, compressed_left));
        input.resize(n);
        size_t got = TRY(source->read_at(data_offset, input));
        if (got != n) return fail(truncated());
        data_offset += n;
        compressed_left -= n;
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT32_MAX));
      int status = ::inflate(&zs, Z_NO_FLUSH);
      size_t made = static_cast<size_t>(zs.next_out - out.data());
      if (status == Z_STREAM_END) {
        stream_end = true;
      } else if (status == Z_BUF_ERROR) {
        if (zs.avail_in == 0 && compressed_left == 0) return fail(entry_data_damaged(name, "ends early"));
      } else if (status != Z_OK) {
        // zlib may leave msg null, so the status number stands in for it.
        std::string why = zs.msg ? zs.msg : "zlib error " + std::to_string(status);
        return fail(entry_data_damaged(name, "is damaged (" + why + ")"));
      }
      if (made > 0) {
        TRY(count(out.data(), made));
        return made;
      }
    }
  }
};

// The special members are defined here because the unique_ptr needs the complete State to destroy
// it. A moved-from stream has no state and must not be used except to assign to or destroy it.
ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

const std::string& ZipEntryStream::name() const { return state_->name; }
uint64_t ZipEntryStream::size() const { return state_->expected_size; }

// Zero means the end only if the buffer had room; an empty buffer also gives zero and triggers no
// checks. open_entry admits two methods, so whatever is not stored is deflated.
CoreResult<size_t> ZipEntryStream::read(std::span<uint8_t> out) {
  State& s = *state_;
  if (s.finished || out.empty()) return size_t{0};
  return s.method == kMethodStored ? s.read_stored(out) : s.read_deflated(out);
}

// Appends to what the string already holds; the limit applies to the entry's recorded size, not to
// the string's total length. After an error the string may be longer than the data that arrived.
CoreResult<void> ZipEntryStream::read_all(std::string& out, uint64_t limit) {
  State& s = *state_;
  if (s.expected_size > limit)
    return fail(unsupported_archive(s.name + " is larger than the " + std::to_string(limit) + " bytes allowed here"));
  // The buffer grows with the bytes that really arrive, never ahead of them by more than
  // one step, so a header that lies about a huge size costs no memory. The stream itself
  // refuses anything beyond the header's size, which is within the limit.
  size_t filled = out.size();
  const size_t end = filled + static_cast<size_t>(s.expected_size);
  while (true) {
    if (out.size() == filled) {
      // Starting from an empty string, the buffer grows to 65536, 131072 and 262144 bytes, and so
      // on up to the entry's size.
      size_t step = std::max<size_t>(kInputChunk, filled);
      // Once the full size has arrived, filled + 1 still gives one spare byte. Without it the last
      // read would get an empty buffer and return zero before the size and CRC were checked.
      out.resize(std::max(filled + 1, std::min(end, filled + step)));
    }
    size_t n = TRY(read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + filled, out.size() - filled)));
    if (n == 0) break;
    filled += n;
  }
  out.resize(filled);
  return {};
}

// Compares the decoded entry with the given bytes piece by piece. It uses the stream up, wholly or
// up to the first difference, so it needs a fresh one.
CoreResult<bool> ZipEntryStream::holds(std::string_view bytes) {
  State& s = *state_;
  if (s.produced != 0 || s.finished) return fail(unsupported_archive(s.name + " was read before it was compared"));
  // Different sizes settle the answer without reading any data.
  if (s.expected_size != bytes.size()) return false;
  // Comparing every byte makes the CRC unnecessary, so a wrong CRC in the header does not affect
  // the answer.
  s.checksum = false;
  // At least one byte, so that an empty entry still goes through a real read and its end check.
  std::vector<uint8_t> piece(std::min<std::size_t>(kInputChunk, std::max<std::size_t>(bytes.size(), 1)));
  std::size_t compared = 0;
  while (true) {
    std::size_t n = TRY(read(piece));
    if (n == 0) return true;  // the stream checked that exactly the size arrived
    // The stream refuses output beyond the expected size, which equals bytes.size(), so this stays
    // within the given text.
    if (std::memcmp(piece.data(), bytes.data() + compared, n) != 0) return false;
    compared += n;
  }
}

// Hands out the compressed bytes unchanged, with no CRC or size check of what they decode to.
CoreResult<size_t> ZipRawStream::read(std::span<uint8_t> out) {
  size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining_));
  if (n == 0) return size_t{0};
  size_t got = TRY(source_->read_at(offset_, out.first(n)));
  if (got != n) return fail(truncated());
  offset_ += n;
  remaining_ -= n;
  return n;
}

// ---------------------------------------------------------------------------------
// The reader

CoreResult<ZipReader> ZipReader::open(const std::filesystem::path& path, const ZipLimits& limits) {
  auto source = TRY(open_file_source(path));
  return open(std::move(source), limits);
}

CoreResult<ZipReader> ZipReader::open(std::shared_ptr<const ZipSource> source, const ZipLimits& limits) {
  EndRecord end = TRY(find_end_record(*source));
  if (end.entries > limits.entries) return fail(archive_over_limits(std::to_string(limits.entries) + " entries"));
  // What every record holds beyond its fixed part; checked again as the records are read,
  // since the end record's size may lie.
  const uint64_t variable_bytes = end.directory_size - std::min(end.directory_size, end.entries * kCentralHeaderSize);
  auto too_long = [&] { return archive_over_limits(std::to_string(limits.directory_bytes) + " bytes of entry names"); };
  if (variable_bytes > limits.directory_bytes) return fail(too_long());
  uint64_t kept_bytes = 0;
  ZipReader reader;
  reader.source_ = std::move(source);
  reader.comment_ = std::move(end.comment);

  uint64_t start = end.directory_offset + end.shift;
  uint64_t stop = start + end.directory_size;
  // Each record takes at least 46 bytes, so the claimed count cannot make us reserve
  // more than the directory's real size allows.
  reader.entries_.reserve(
      static_cast<size_t>(std::min<uint64_t>(end.entries, end.directory_size / kCentralHeaderSize)));
  Cursor cursor(*reader.source_, start, stop);
  for (uint64_t i = 0; i < end.entries; ++i) {
    uint8_t h[kCentralHeaderSize];
    TRY(cursor.take(h, sizeof h));
    if (le32(h) != kCentralHeaderSignature) return fail(invalid_archive("Invalid Central Directory header"));
    ZipEntry e;
    e.version_made_by = le16(h + 4);
    e.version_needed = le16(h + 6);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.modified.time = le16(h + 12);
    e.modified.date = le16(h + 14);
    e.crc32 = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.uncompressed_size = le32(h + 24);
    uint16_t name_size = le16(h + 28), extra_size = le16(h + 30), comment_size = le16(h + 32);
    e.internal_attributes = le16(h + 36);
    e.external_attributes = le32(h + 38);
    e.local_header_offset = le32(h + 42);
    // Counted before the strings are read, so a record that breaks the limit is refused before
    // memory is taken for it.
    kept_bytes += uint64_t{name_size} + extra_size + comment_size;
    if (kept_bytes > limits.directory_bytes) return fail(too_long());
    e.raw_name = TRY(cursor.take_string(name_size));
    e.central_extra = TRY(cursor.take_string(extra_size));
    e.comment = TRY(cursor.take_string(comment_size));
    // Must see the 32-bit values as stored: once the shift is added, a 0xFFFFFFFF offset would no
    // longer be recognised as a marker.
    apply_zip64_extra(e, e.compressed_size == 0xFFFFFFFF, e.uncompressed_size == 0xFFFFFFFF,
                      e.local_header_offset == 0xFFFFFFFF);
    e.local_header_offset += end.shift;
    e.name = decode_entry_name(e.raw_name, e.flags, e.central_extra);
    reader.entries_.push_back(std::move(e));
  }
  // Needs the shifted offsets of all entries, so it runs after the loop. From here on the entries
  // must keep their order, since the limits and the name index go by position.
  reader.data_limits_ = TRY(data_limits(reader.entries_, start));
  reader.by_name_.reserve(reader.entries_.size());
  for (size_t i = 0; i < reader.entries_.size(); ++i) reader.by_name_.add(reader.entries_[i].name, i);
  reader.by_name_.seal();
  return reader;
}

std::optional<size_t> ZipReader::index_of(std::string_view name) const {
  // When several entries share a name, the last one in the directory wins, because the index tries
  // the latest position first.
  return by_name_.find(name, [&](size_t index) { return entries_[index].name == name; });
}

CoreResult<LocalHeader> ZipReader::local_header(size_t index) const {
  // An index past the end throws std::out_of_range and is not reported as a CoreResult error.
  const ZipEntry& e = entries_.at(index);
  uint8_t h[kLocalHeaderSize];
  TRY(read_exact(*source_, e.local_header_offset, h));
  if (le32(h) != kLocalHeaderSignature) return fail(invalid_archive("Invalid local file header of " + e.name));
  LocalHeader local;
  local.flags = le16(h + 6);
  uint16_t name_size = le16(h + 26), extra_size = le16(h + 28);
  local.extra.resize(extra_size);
  TRY(read_exact(*source_, e.local_header_offset + kLocalHeaderSize + name_size,
                 std::span<uint8_t>(reinterpret_cast<uint8_t*>(local.extra.data()), extra_size)));
  // The local header's own name and extra lengths count here, as they may differ from those in the
  // central directory.
  local.data_offset = e.local_header_offset + kLocalHeaderSize + name_size + extra_size;
  // The offset is compared first so that the subtraction cannot wrap.
  if (local.data_offset > source_->size() || e.compressed_size > source_->size() - local.data_offset)
    return fail(invalid_archive("the data of " + e.name + " runs past the end of the archive"));
  const uint64_t limit = data_limits_.at(index);
  // Tighter than the test made on opening, which left out the local name and extra field. With a
  // header at 0, an 8-byte name and a limit of 130, the data starts at 38 and may take 92 bytes,
  // not 100.
  if (local.data_offset > limit || e.compressed_size > limit - local.data_offset)
    return fail(invalid_archive("the data of " + e.name + " overlaps what follows it"));
  return local;
}

CoreResult<ZipEntryStream> ZipReader::open_entry(size_t index) const {
  const ZipEntry& e = entries_.at(index);
  // Encryption and method are refused before the local header is read.
  if (e.encrypted()) return fail(unsupported_archive("Password required to decrypt file"));
  if (e.method != kMethodStored && e.method != kMethodDeflated)
    return fail(unsupported_archive("Compression method not supported"));
  LocalHeader local = TRY(local_header(index));
  auto state = std::make_unique<ZipEntryStream::State>();
  state->source = source_;
  state->name = e.name;
  state->method = e.method;
  state->expected_crc = e.crc32;
  state->expected_size = e.uncompressed_size;
  state->data_offset = local.data_offset;
  state->compressed_left = e.compressed_size;
  if (e.method == kMethodDeflated) {
    // Negative window bits make zlib expect bare deflate data without its own header and trailer,
    // as ZIP stores it.
    if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) return fail(invalid_archive("could not start decompression"));
    state->inflating = true;
  }
  return ZipEntryStream(std::move(state));
}

CoreResult<ZipEntryStream> ZipReader::open_entry(std::string_view name) const {
  auto index = index_of(name);
  if (!index) return fail(entry_not_found());
  return open_entry(*index);
}

// Encrypted entries and other compression methods are accepted here, since nothing is decoded.
CoreResult<ZipRawStream> ZipReader::open_raw(size_t index) const {
  LocalHeader local = TRY(local_header(index));
  ZipRawStream raw;
  raw.source_ = source_;
  raw.offset_ = local.data_offset;
  raw.remaining_ = entries_.at(index).compressed_size;
  return raw;
}

CoreResult<std::string> ZipReader::read(size_t index, uint64_t limit) const {
  ZipEntryStream stream = TRY(open_entry(index));
  std::string out;
  // An entry over the limit fails before any of its data is read, though its local header has been
  // read by then.
  TRY(stream.read_all(out, limit));
  return out;
}

CoreResult<std::string> ZipReader::read(std::string_view name, uint64_t limit) const {
  auto index = index_of(name);
  if (!index) return fail(entry_not_found());
  return read(*index, limit);
}

}  // namespace kesta::zip
