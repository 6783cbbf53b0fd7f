/*
 * Works out a book file's format and whether it is DRM-protected from a few small reads. The
 * name's extension gives a first guess, the leading bytes may correct it, and the resulting format
 * picks the protection check: a PalmDB record for mobi and azw3, the archive's META-INF entries
 * for epub and cbz, a fixed answer for the rest. The checks share the caller's descriptor, so
 * those that read from its current position seek first. Doubt in the PalmDB check becomes an
 * unknown protection, while some archive failures are returned as errors.
 */
#include "core/format/detect_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/base/retry_on_eintr.h"
#include "core/epub/entry_text.h"
#include "core/files/regular_file.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "core/xml/xml_reader.h"
#include "core/zip/zip_errors.h"
#include "core/zip/zip_reader.h"

namespace kesta {

namespace {

constexpr std::string_view kAdobeFontObfuscation = "http://ns.adobe.com/pdf/enc#RC";
constexpr std::string_view kIdpfFontObfuscation = "http://www.idpf.org/2008/embedding";
// The record count is the last two bytes of this header, 76 and 77, and the list of records starts
// right after it, at offset 78.
constexpr size_t kPalmHeaderSize = 78;

FileFormat format_from_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::optional<std::string_view> found = file_extension(name);
  // An extension that is missing or not UTF-8 leaves the format to the first bytes; otherwise it
  // is compared in lower case, so "Book.EPUB" is epub.
  if (!found || !is_valid_utf8(*found)) return FileFormat::unknown;
  std::string extension = ascii_lower(*found);
  if (extension == "epub") return FileFormat::epub;
  if (extension == "pdf") return FileFormat::pdf;
  if (extension == "mobi" || extension == "prc") return FileFormat::mobi;
  if (extension == "azw3" || extension == "azw" || extension == "kfx") return FileFormat::azw3;
  if (extension == "cbz") return FileFormat::cbz;
  if (extension == "cbr") return FileFormat::cbr;
  if (extension == "txt") return FileFormat::txt;
  return FileFormat::unknown;
}

// One read call; a broken pipe reads as the end of the file.
CoreResult<size_t> read_once(int fd, void* out, size_t size) {
  const ssize_t n = retry_on_eintr([&] { return ::read(fd, out, size); });
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EPIPE) return size_t{0};
  return fail(io_error_from_errno());
}

// The PalmDOC encryption type of record 0; every failure along the way is unknown.
Protection palm_protection(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return Protection::unknown;
  std::array<uint8_t, kPalmHeaderSize> header{};
  auto got = read_once(fd, header.data(), header.size());
  if (!got.ok() || *got < kPalmHeaderSize) return Protection::unknown;
  if (header[76] == 0 && header[77] == 0) return Protection::unknown;
  std::array<uint8_t, 8> entry{};
  size_t have = 0;
  // The entry is read straight on from the header, so no seek is needed; a read may return fewer
  // bytes than asked, hence the loop until all eight are there.
  while (have < entry.size()) {
    auto n = read_once(fd, entry.data() + have, entry.size() - have);
    if (!n.ok() || *n == 0) return Protection::unknown;
    have += *n;
  }
  // The offset is big-endian: the bytes 00 00 01 F4 give 500. The entry's other four bytes are not
  // used.
  uint32_t offset = (uint32_t{entry[0]} << 24) | (uint32_t{entry[1]} << 16) | (uint32_t{entry[2]} << 8) | entry[3];
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Protection::unknown;
  std::array<uint8_t, 16> record{};
  auto n = read_once(fd, record.data(), record.size());
  if (!n.ok() || *n < record.size()) return Protection::unknown;
  // The type is the two bytes at 12 and 13; zero means no encryption, and since one set bit is
  // enough for drm their order does not matter.
  return (record[12] | record[13]) != 0 ? Protection::drm : Protection::none;
}

CoreResult<Protection> archive_protection(int fd) {
  // The archive reader takes a descriptor of its own; reads name their offsets, so the
  // caller's file position does not matter.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return fail(io_error_from_errno());
  auto source = zip::adopt_file_source(own);
  if (!source.ok()) return Protection::unknown;
  auto archive = zip::ZipReader::open(std::move(source).value());
  // An archive too large to read is refused here, at the door: kept with an unknown
  // protection it would be a book that no reader can ever open.
  if (!archive.ok() && zip::is_archive_over_limits(archive.error())) return fail(std::move(archive).error());
  if (!archive.ok()) return Protection::unknown;
  // A rights.xml that is listed but cannot be opened does not count as proof; the decision then
  // falls to encryption.xml.
  if (auto rights = archive->index_of("META-INF/rights.xml")) {
    if (archive->open_entry(*rights).ok()) return Protection::drm;
  }
  auto encryption = archive->index_of("META-INF/encryption.xml");
  if (!encryption) return Protection::none;
  std::string text = TRY(epub::read_text_entry(*archive, *encryption));
  return read_encryption_xml(text);
}

}  // namespace

// The two elements are counted over the whole text, not paired by nesting. One EncryptedData with
// one EncryptionMethod naming a listed font algorithm gives 1, 1 and true, so none; a text with no
// EncryptedData gives 0 and so drm.
CoreResult<Protection> read_encryption_xml(std::string_view text) {
  size_t data_count = 0, method_count = 0;
  bool all_fonts = true;
  xml::XmlReader reader(text);
  while (true) {
    xml::Event event = TRY(reader.next());
    if (event.kind == xml::EventKind::Eof) break;
    if (event.kind != xml::EventKind::Start && event.kind != xml::EventKind::Empty) continue;
    std::string_view local = event.local_name();
    if (local == "EncryptedData") {
      ++data_count;
    } else if (local == "EncryptionMethod") {
      ++method_count;
      // Stays false when the element has no Algorithm, which makes the answer drm.
      bool font = false;
      xml::AttributeReader attributes(event.attributes);
      while (auto a = attributes.next()) {
        // A repeated Algorithm is read like any other: the last one decides.
        if (a->problem == xml::Attribute::Problem::Malformed) return fail(CoreError::xml(a->message));
        if (a->name != "Algorithm") continue;
        std::string algorithm = TRY(xml::unescape(a->value));
        font = algorithm == kAdobeFontObfuscation || algorithm == kIdpfFontObfuscation;
      }
      if (!font) all_fonts = false;
    }
  }
  return data_count == method_count && data_count >= 1 && all_fonts ? Protection::none : Protection::drm;
}

CoreResult<DetectedFormat> detect_format(const std::filesystem::path& path) {
  RegularFile file = TRY(open_regular_file(path));
  return detect_open_format(file.fd.get(), path);
}

CoreResult<DetectedFormat> detect_open_format(int fd, const std::filesystem::path& name) {
  DetectedFormat out;
  out.format = format_from_name(name);

  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(io_error_from_errno());
  std::array<uint8_t, 8> head{};
  size_t got = TRY(read_once(fd, head.data(), head.size()));
  if (got >= 4) {
    // A PDF signature overrides any extension, while a Zip signature only fills in an unknown
    // format: a .cbz starts with the same bytes and must stay cbz.
    if (std::memcmp(head.data(), "%PDF", 4) == 0) {
      out.format = FileFormat::pdf;
      out.protection = Protection::none;
      return out;
    }
    if (out.format == FileFormat::unknown && std::memcmp(head.data(), "PK\x03\x04", 4) == 0)
      out.format = FileFormat::epub;
  }

  switch (out.format) {
    case FileFormat::pdf:
    case FileFormat::cbr:
    case FileFormat::txt:
      out.protection = Protection::none;
      break;
    case FileFormat::unknown:
      out.protection = Protection::unknown;
      break;
    case FileFormat::mobi:
    case FileFormat::azw3:
      out.protection = palm_protection(fd);
      break;
    case FileFormat::epub:
    case FileFormat::cbz:
      out.protection = TRY(archive_protection(fd));
      break;
  }
  if (out.protection == Protection::drm) out.note = std::string(kDrmNote);
  return out;
}

}  // namespace kesta
