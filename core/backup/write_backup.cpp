#include "core/backup/write_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/backup/entry_names.h"
#include "core/crypto/random.h"
#include "core/export/export_books.h"
#include "core/export/export_destination.h"
#include "core/files/abandoned_files.h"
#include "core/files/destination.h"
#include "core/files/place_errors.h"
#include "core/files/regular_file.h"
#include "core/files/replace_file.h"
#include "core/files/staged_file.h"
#include "core/files/write_records.h"
#include "core/zip/zip_writer.h"

namespace kesta {

namespace {

// The entry is in the archive, or the reason it was left out.
using AddOutcome = std::variant<std::monostate, std::string>;

constexpr std::string_view kPartPrefix = ".kesta-backup-";
constexpr std::string_view kPartSuffix = ".part";

// The archive being written, under ".kesta-backup-{uuid}.part" beside its destination
// until it is complete; removed unless placed. Held open (and locked) while it is
// written, so that another backup's tidying of the folder leaves it alone, and recorded
// (write_records.h), so that the next start removes it when the backup is killed.
class PartFile {
 public:
  static CoreResult<PartFile> create(const std::filesystem::path& folder) {
    for (;;) {
      std::error_code unnamed;
      std::filesystem::path path = std::filesystem::absolute(
          folder / (std::string(kPartPrefix) + new_uuid_v4() + std::string(kPartSuffix)), unnamed);
      if (unnamed) return fail(io_error(unnamed));
      std::optional<WriteRecord> record = WriteRecord::begin(path);
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return fail(io_error_from_errno());
      if (hold_new_file(fd, path).ok()) {
        if (record) record->made(fd);
        return PartFile(std::move(path), fd, std::move(record));
      }
      ::close(fd);
    }
  }
  PartFile(PartFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), record_(std::move(other.record_)) {
    other.path_.clear();
    other.record_.reset();
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    record_.reset();
  }
  const std::filesystem::path& path() const { return path_; }
  void placed() {
    path_.clear();
    record_.reset();
  }

 private:
  PartFile(std::filesystem::path path, int fd, std::optional<WriteRecord> record)
      : path_(std::move(path)), fd_(fd), record_(std::move(record)) {}
  std::filesystem::path path_;
  int fd_ = -1;
  std::optional<WriteRecord> record_;
};

CoreResult<AddOutcome> add_backup_file(zip::ZipWriter& zip, const std::string& name,
                                       const std::filesystem::path& source, const std::string* expected_sha256,
                                       const zip::EntryOptions& entry, const BackupWriteOptions& options) {
  // A library file is read as a user's would be: something planted in its place that is
  // no regular file, or a file that grows as it is read, is a problem of that book and
  // never holds the backup up.
  CoreResult<RegularFile> opened = open_regular_file(source);
  if (!opened.ok()) {
    if (opened.error() == io_error_from_errno(ENOENT))
      return AddOutcome(std::string("its file is missing from the library"));
    return AddOutcome(opened.error().display());
  }
  RegularFile file = std::move(opened).value();
  TRY(zip.start_entry(name, entry));
  ReadBytes read = [&file](std::span<std::uint8_t> out) -> CoreResult<std::size_t> {
    return read_measured(file, std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
  };
  WriteBytes write = [&zip](std::span<const std::uint8_t> bytes) { return zip.write(bytes); };
  if (options.wrap_entry_writer) write = options.wrap_entry_writer(std::move(write));
  Sha256 digest;
  CopyOutcome copied = copy_and_hash(read, write, digest);
  if (copied.kind == CopyOutcome::Kind::WriteFailed) return fail(std::move(copied.error));
  if (copied.kind == CopyOutcome::Kind::ReadFailed) {
    TRY(zip.abort_entry());
    return AddOutcome(copied.error.display());
  }
  if (expected_sha256 != nullptr && digest.finish_hex() != *expected_sha256) {
    TRY(zip.abort_entry());
    return AddOutcome(std::string("its file in the library is damaged"));
  }
  TRY(zip.finish_entry());
  return AddOutcome();
}

std::string problem_line(const std::string& title, const std::string& reason) { return "\"" + title + "\": " + reason; }

CoreResult<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
  std::error_code error;
  std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) return fail(io_error(error));
  return size;
}

// The archive written at `target` (where `dest` leads) through a temporary file beside it.
CoreResult<BackupReport> write_archive(CollectedBackup collected, const std::filesystem::path& dest,
                                       const std::filesystem::path& target, const BackupProgress& progress,
                                       const BackupWriteOptions& options);

}  // namespace

bool is_backup_part_name(std::string_view name) {
  return name.size() == kPartPrefix.size() + 36 + kPartSuffix.size() && name.starts_with(kPartPrefix) &&
         name.ends_with(kPartSuffix) && is_written_uuid(name.substr(kPartPrefix.size(), 36));
}

void remove_abandoned_backup_parts(const std::filesystem::path& folder) {
  // By the records alone: a user's file may bear such a name too, and only a record tells
  // an archive this program made from it.
  if (std::optional<std::filesystem::path> records = write_records_folder())
    remove_recorded_leftovers_in(*records, folder, is_backup_part_name);
}

void remove_killed_writes_leftovers(const std::filesystem::path& records) {
  remove_recorded_leftovers(
      records, [](std::string_view name) { return is_backup_part_name(name) || is_export_copy_temp_name(name); });
}

CoreResult<BackupReport> write_backup_archive(CollectedBackup collected, const std::filesystem::path& dest,
                                              const BackupProgress& progress, const BackupWriteOptions& options) {
  if (dest.parent_path().empty() || !dest.has_filename())
    return fail(CoreError::invalid("Choose a file name to save to"));
  TRY(check_export_folder(dest.parent_path(), collected.folder));
  // Refused before a byte is written; judged again as the archive takes the name. A link
  // to a file is followed: the archive is written where it leads, so that place is the
  // one kept out of the library.
  const std::filesystem::path target = TRY(resolve_destination(dest));
  const std::filesystem::path folder = target.parent_path();
  if (target != dest) TRY(check_export_folder(folder, collected.folder));

  remove_abandoned_backup_parts(folder);
  auto written = write_archive(std::move(collected), dest, target, progress, options);
  if (!written.ok()) return fail(told_for_place(std::move(written).error(), folder, "backup"));
  return written;
}

namespace {

CoreResult<BackupReport> write_archive(CollectedBackup collected, const std::filesystem::path& dest,
                                       const std::filesystem::path& target, const BackupProgress& progress,
                                       const BackupWriteOptions& options) {
  const std::filesystem::path folder = target.parent_path();
  PartFile part = TRY(PartFile::create(folder));
  zip::ZipWriter zip = TRY(zip::ZipWriter::create(part.path()));

  const Manifest& manifest = collected.manifest;
  const std::uint64_t total = collected.entries;
  zip::EntryOptions stored;
  stored.method = zip::EntryOptions::Method::Stored;
  stored.modified = backup_entry_time(manifest.created);
  stored.unix_permissions = 0644;

  BackupReport report;
  report.problems = std::move(collected.problems);
  // What a book's record loses when a file or its cover stays out of the archive; most
  // books lose nothing, and their texts go into the manifest as they were collected.
  struct LeftOut {
    std::size_t book = 0;
    std::vector<std::size_t> files;  // indexes into the record's "files", ascending
    bool cover = false;
  };
  std::vector<LeftOut> left_out;
  std::uint64_t done = 0;
  const std::size_t book_count = collected.books.size();
  for (std::size_t i = 0; i < book_count; ++i) {
    const CollectedBook book = TRY(unpack_book(TRY(collected.books.next())));
    LeftOut lost{i, {}, false};
    for (std::size_t f = 0; f < book.files.size(); ++f) {
      const SavedFile& file = book.files[f];
      if (progress) progress(done, total);
      zip::EntryOptions entry = stored;
      entry.large_file = file.size >= options.large_file_size;
      AddOutcome added = TRY(add_backup_file(zip, file.path, book.sources[f], &file.sha256, entry, options));
      ++done;
      if (auto* reason = std::get_if<std::string>(&added)) {
        report.problems.push_back(problem_line(book.title, *reason));
        lost.files.push_back(f);
      }
    }
    if (lost.files.size() < book.files.size()) ++report.books;
    if (book.cover && book.cover_source) {
      if (progress) progress(done, total);
      AddOutcome added = TRY(add_backup_file(zip, *book.cover, *book.cover_source, nullptr, stored, options));
      ++done;
      if (auto* reason = std::get_if<std::string>(&added)) {
        report.problems.push_back(problem_line(book.title, *reason));
        lost.cover = true;
      }
    }
    if (!lost.files.empty() || lost.cover) left_out.push_back(std::move(lost));
  }
  collected.books = PackedTexts{};

  zip::EntryOptions deflated = stored;
  deflated.method = zip::EntryOptions::Method::Deflated;
  deflated.level = 6;
  TRY(zip.start_entry(kManifestName, deflated));
  // Written a book at a time straight into its entry: the text of a large library's
  // manifest, or a tree of it, would take many times the records' own memory.
  ManifestWriter writer([&zip](std::string_view piece) { return zip.write(piece); });
  TRY(writer.begin(manifest.kesta_backup, manifest.app, manifest.created));
  auto lost = left_out.begin();
  for (std::size_t i = 0; i < book_count; ++i) {
    std::string_view text = TRY(collected.texts.next());
    if (lost == left_out.end() || lost->book != i) {
      TRY(writer.add_book_text(text));
      continue;
    }
    // The record without what stayed out, written as the writer writes any record.
    Json value = TRY(read_json(text));
    Json& files = value["files"];
    for (auto f = lost->files.rbegin(); f != lost->files.rend(); ++f) files.erase(*f);
    if (lost->cover) value["cover"] = nullptr;
    TRY(writer.add_book_text(TRY(ManifestWriter::book_text(value))));
    ++lost;
  }
  TRY(writer.finish(manifest.collections, manifest.series, manifest.settings));
  collected.texts = PackedTexts{};
  TRY(zip.finish());
  TRY(zip.sync());
  TRY(zip.close());
  report.bytes = TRY(size_on_disk(part.path()));

  // The archive must read back exactly as a restore will read it.
  // Book by book, each dropped once looked at: every book the collection held, in its
  // order, each file and cover it names in the archive at the size it records.
  std::size_t read_back = 0;
  TRY(open_backup(part.path(), [&](const OpenedBackup& backup, const SavedBook& book) -> CoreResult<void> {
    ++read_back;
    for (const SavedFile& file : book.files) {
      if (backup_entry_size(backup, file.path) != file.size)
        return fail(CoreError::zip("the new backup does not hold the file of \"" + book.metadata.title + "\""));
    }
    if (book.cover && !backup_entry_size(backup, *book.cover))
      return fail(CoreError::zip("the new backup does not hold the cover of \"" + book.metadata.title + "\""));
    return {};
  }));
  if (read_back != book_count) return fail(CoreError::zip("the new backup does not read back whole"));
  if (progress) progress(total, total);

  TRY(replace_destination_at(AT_FDCWD, part.path(), AT_FDCWD, target, dest));
  part.placed();
  // The new name is on the disk too; the archive itself was flushed before.
  (void)flush_folder(folder);
  return report;
}

}  // namespace

}  // namespace kesta
