/*
 * Opens a backup, either a loose .json manifest with its files under the same folder or a zip
 * archive holding the manifest, and reads its files by name. The file's extension picks the form;
 * then the place where files are found is filled in (root, or archive, archive_root and entries),
 * and after that the manifest is read. That order matters: an archive's manifest is itself fetched
 * through read_backup_entry, and a book visitor is given the backup while its manifest is still
 * being read. File contents reach callers through a ReadBytes callback.
 */
#include "core/backup/open_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/backup/manifest_reader.h"
#include "core/files/regular_file.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/zip/zip_errors.h"

namespace kesta {

namespace {

constexpr std::size_t kPiece = 131072;
constexpr std::string_view kMacFolder = "__MACOSX";

CoreError not_in_backup() { return CoreError::invalid("its file is not in the backup"); }

// A loose backup's files are read as any user's file is (regular_file.h): nothing that
// is no regular file is opened, and none is read past the size it measured.
CoreResult<std::size_t> read_regular(RegularFile& file, std::span<std::uint8_t> out) {
  return read_measured(file, std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
}

CoreResult<void> outcome_result(CopyOutcome outcome) {
  if (outcome.kind == CopyOutcome::Kind::Copied) return {};
  return fail(std::move(outcome.error));
}

// The equal-size case must return first, or the index of the character before the name would wrap
// below zero. That character has to be a slash, so a longer file name that merely ends the same
// way does not count.
bool is_manifest_candidate(std::string_view name) {
  if (!name.ends_with(kManifestName)) return false;
  if (name.size() == kManifestName.size()) return true;
  return name[name.size() - kManifestName.size() - 1] == '/' && !name.starts_with(kMacFolder);
}

// The name a backup knows an entry by: its stored bytes when they are UTF-8 (the
// reader's decoding may differ for names without the UTF-8 flag), in NFC.
std::string backup_name(const zip::ZipEntry& entry) {
  return to_nfc(is_valid_utf8(entry.raw_name) ? entry.raw_name : entry.name);
}

CoreResult<void> open_archive(const std::filesystem::path& path, OpenedBackup& backup) {
  auto opened = zip::ZipReader::open(path, zip::kBackupZipLimits);
  if (!opened.ok()) {
    CoreError error = std::move(opened).error();
    // I/O errors and exceeded limits keep their own message; any other failure to parse the
    // archive is reported as not being a backup.
    if (error.kind == CoreError::Kind::Io || zip::is_archive_over_limits(error)) return fail(std::move(error));
    if (zip::is_archive_io_failure(error)) return fail(zip::carried_io_error(error));
    return fail(not_a_backup());
  }
  zip::ZipReader& reader = backup.archive.emplace(std::move(opened).value());
  if (reader.entries().empty()) return fail(not_a_backup());
  // The manifest with the shortest folder names the root; of equal ones the first in the
  // directory.
  std::optional<std::string> root;
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    // A failure here ends the opening whichever entry it concerns, not just the manifest's.
    TRY(reader.local_header(i));
    const zip::ZipEntry& entry = reader.entry(i);
    // A cheap test on both spellings, so that names which cannot be the manifest skip the NFC
    // conversion.
    if (!entry.name.ends_with(kManifestName) && !entry.raw_name.ends_with(kManifestName)) continue;
    std::string name = backup_name(entry);
    if (!is_manifest_candidate(name)) continue;
    // The root keeps its trailing slash: a manifest in "Backup/" gives a prefix of 7 and the root
    // "Backup/". One at the top gives an empty root, which every entry name starts with.
    std::size_t prefix = name.size() - kManifestName.size();
    if (!root || prefix < root->size()) root = name.substr(0, prefix);
  }
  if (!root) return fail(not_a_backup());
  backup.archive_root = std::move(*root);
  backup.entries.reserve(reader.entries().size());
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    std::string name = backup_name(reader.entry(i));
    // Entries outside the root are left out, so they cannot be found by name later. The rest are
    // filed under their name with the root cut off.
    if (name.starts_with(backup.archive_root))
      backup.entries.add(std::string_view(name).substr(backup.archive_root.size()), i);
  }
  backup.entries.seal();
  return {};
}

// A file that says it is larger than the manifest may be is refused before any of it is
// read.
template <class ReadManifest>
CoreResult<Manifest> read_loose_manifest(const std::filesystem::path& path, const ReadManifest& read_manifest) {
  RegularFile file = TRY(open_regular_file(path));
  if (file.size > kManifestTextLimit) return fail(manifest_too_large());
  return read_manifest([&](std::span<std::uint8_t> out) { return read_regular(file, out); });
}

// The entry the backup knows by `name`.
std::optional<std::size_t> entry_index(const OpenedBackup& backup, std::string_view name) {
  const std::string wanted = to_nfc(name);
  // Rebuilds the candidate's name as open_archive filed it, so both sides compare in NFC without
  // the root. The substr stays in range because just names starting with the root were added.
  return backup.entries.find(wanted, [&](std::size_t index) {
    std::string stored = backup_name(backup.archive->entry(index));
    return std::string_view(stored).substr(backup.archive_root.size()) == wanted;
  });
}

// A plain relative path: no drive, network or root prefix, no "..", no leading ".".
bool is_plain_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  bool first = true;
  // Both slashes separate parts, and whole parts are compared: "a/../b" is refused while "a..b/c"
  // passes. When no separator is left, end is the size, so start moves past it and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    if (first && part == ".") return false;
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The digest takes in a piece before it is written, while the total grows after the write, so
// after WriteFailed the digest covers one piece more than the total. The digest is not finished
// here. With full reads, 300,000 bytes arrive as 131,072, 131,072 and 37,856, then a read of 0
// ends the copy.
CopyOutcome copy_and_hash(const ReadBytes& read, const WriteBytes& write, Sha256& digest) {
  std::vector<std::uint8_t> buffer(kPiece);
  std::uint64_t total = 0;
  for (;;) {
    auto n = read(buffer);
    if (!n.ok()) return {CopyOutcome::Kind::ReadFailed, total, std::move(n).error()};
    if (*n == 0) return {CopyOutcome::Kind::Copied, total, {}};
    std::span<const std::uint8_t> piece(buffer.data(), *n);
    digest.update(piece);
    auto written = write(piece);
    if (!written.ok()) return {CopyOutcome::Kind::WriteFailed, total, std::move(written).error()};
    total += *n;
  }
}

namespace {

CoreResult<OpenedBackup> open_backup_with(const std::filesystem::path& path, const BackupBookVisitor* each_book) {
  OpenedBackup backup;
  BookVisitor visit;
  // The visitor can read files from the backup, but its manifest is not yet assigned, and the
  // reference is to a local of this call, so it must not be kept.
  if (each_book != nullptr) visit = [&](const SavedBook& book) { return (*each_book)(backup, book); };
  auto read_manifest = [&](const ReadBytes& read) {
    return each_book != nullptr ? read_backup_manifest(read, visit) : read_backup_manifest(read);
  };
  std::string file_name = path.filename().string();
  std::optional<std::string_view> extension = file_extension(file_name);
  if (extension && !file_name.starts_with('.') && ascii_lower(*extension) == "json") {
    backup.root = path.parent_path();
    backup.manifest = TRY(read_loose_manifest(path, read_manifest));
    return backup;
  }
  TRY(open_archive(path, backup));
  // An entry whose header claims more than the manifest may hold is refused before it
  // is inflated; one that holds more than it claims is stopped at the bound.
  if (std::optional<std::size_t> index = entry_index(backup, kManifestName);
      index && backup.archive->entry(*index).uncompressed_size > kManifestTextLimit) {
    return fail(manifest_too_large());
  }
  // Carries the manifest out of the callback, which can return just a CopyOutcome; a manifest that
  // failed to read surfaces when this is unwrapped below.
  std::optional<CoreResult<Manifest>> manifest;
  TRY(read_backup_entry(backup, kManifestName, [&](const ReadBytes& read) {
    manifest = read_manifest(read);
    return CopyOutcome{};
  }));
  if (!manifest) return fail(not_a_backup());
  backup.manifest = TRY(std::move(*manifest));
  return backup;
}

}  // namespace

CoreResult<OpenedBackup> open_backup(const std::filesystem::path& path) { return open_backup_with(path, nullptr); }

CoreResult<OpenedBackup> open_backup(const std::filesystem::path& path, const BackupBookVisitor& each_book) {
  return open_backup_with(path, &each_book);
}

// None means either a loose backup or a name the archive lacks. The size is what the entry claims,
// not a count of bytes read.
std::optional<std::uint64_t> backup_entry_size(const OpenedBackup& backup, std::string_view name) {
  if (!backup.archive) return std::nullopt;
  std::optional<std::size_t> found = entry_index(backup, name);
  if (!found) return std::nullopt;
  return backup.archive->entry(*found).uncompressed_size;
}

// The reader given to the operation refers to a stream or file local to this call, so it must not
// be used after the operation returns.
CoreResult<void> read_backup_entry(const OpenedBackup& backup, std::string_view name,
                                   const std::function<CopyOutcome(const ReadBytes&)>& operation) {
  if (backup.archive) {
    std::optional<std::size_t> found = entry_index(backup, name);
    if (!found) return fail(not_in_backup());
    zip::ZipEntryStream stream = TRY(backup.archive->open_entry(*found));
    return outcome_result(operation([&](std::span<std::uint8_t> out) { return stream.read(out); }));
  }
  // Joining an absolute path to root would replace root altogether, and ".." would climb out of
  // it, so such names are answered as missing files.
  if (!is_plain_relative(name)) return fail(not_in_backup());
  CoreResult<RegularFile> opened = open_regular_file(backup.root / std::string(name));
  if (!opened.ok()) {
    if (opened.error() == io_error_from_errno(ENOENT)) return fail(not_in_backup());
    return fail(opened.error());
  }
  RegularFile file = std::move(opened).value();
  return outcome_result(operation([&](std::span<std::uint8_t> out) { return read_regular(file, out); }));
}

}  // namespace kesta
