#include "core/ereader/reader_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/crypto/random.h"
#include "core/epub/rewrite_epub.h"
#include "core/ereader/book_file_choice.h"
#include "core/export/file_names.h"
#include "core/files/abandoned_files.h"
#include "core/files/work_folder.h"
#include "core/text/unicode.h"

namespace kesta {

namespace fs = std::filesystem;

namespace {

// The formats e-readers open, in order of preference, with the extension each copy gets.
constexpr std::array<FormatChoice, 6> kReaderFormats = {{{FileFormat::epub, "epub"},
                                                         {FileFormat::pdf, "pdf"},
                                                         {FileFormat::mobi, "mobi"},
                                                         {FileFormat::cbz, "cbz"},
                                                         {FileFormat::cbr, "cbr"},
                                                         {FileFormat::txt, "txt"}}};

constexpr std::size_t kWritePiece = 8192;
constexpr std::size_t kComparePiece = 65536;

bool reader_is_gone(int error) { return error == ENOENT || error == ENOTDIR || error == ENODEV || error == ENXIO; }
bool reader_is_full(int error) { return error == ENOSPC || error == EDQUOT; }

// An error met on the reader's side: a vanished path means the reader was pulled out.
CoreError reader_io_error(int error) {
  if (reader_is_gone(error)) return CoreError::invalid(std::string(kReaderGoneSentence));
  return io_error_from_errno(error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int close() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Reads until `size` bytes are in or the file ends; the count read, or -1.
ssize_t read_fully(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t count = ::read(fd, buffer + got, size - got);
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(got);
}

// Whether the reader already holds these exact bytes under the destination's name.
bool same_content(const fs::path& work_file, const fs::path& destination) {
  struct stat there {};
  struct stat here {};
  if (::stat(destination.c_str(), &there) != 0 || ::stat(work_file.c_str(), &here) != 0) return false;
  if (!S_ISREG(there.st_mode) || there.st_size != here.st_size) return false;
  Fd ours(::open(work_file.c_str(), O_RDONLY | O_CLOEXEC));
  Fd theirs(::open(destination.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ours.ok() || !theirs.ok()) return false;
  std::string a(kComparePiece, '\0');
  std::string b(kComparePiece, '\0');
  for (;;) {
    ssize_t count = read_fully(ours.get(), a.data(), a.size());
    if (count < 0) return false;
    if (count == 0) return true;
    ssize_t other = read_fully(theirs.get(), b.data(), static_cast<std::size_t>(count));
    if (other != count || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(count)) != 0) return false;
  }
}

// Where a failed copy step went wrong: on the reader (`reader`), or reading our own work file.
struct CopyFailure {
  int error = 0;
  bool reader = true;
};

std::optional<CopyFailure> write_to_reader(const fs::path& work_file, const fs::path& partial,
                                           const fs::path& destination, const ReaderWriteFault& fault) {
  Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.ok()) return CopyFailure{errno, true};
  // Held while it is written, so that another copy's tidying of the folder leaves it alone.
  if (auto held = hold_new_file(out.get(), partial); !held.ok()) return CopyFailure{ENOENT, true};
  Fd in(::open(work_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return CopyFailure{errno, false};
  char buffer[kWritePiece];
  for (;;) {
    ssize_t count = read_fully(in.get(), buffer, sizeof buffer);
    if (count < 0) return CopyFailure{errno, false};
    if (count == 0) break;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(count)) {
      if (fault) {
        if (int injected = fault(partial); injected != 0) return CopyFailure{injected, true};
      }
      ssize_t put = ::write(out.get(), buffer + written, static_cast<std::size_t>(count) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return CopyFailure{errno, true};
      }
      if (put == 0) return CopyFailure{EIO, true};
      written += static_cast<std::size_t>(put);
    }
  }
  if (::fsync(out.get()) != 0) return CopyFailure{errno, true};
  if (out.close() != 0) return CopyFailure{errno, true};
  if (::rename(partial.c_str(), destination.c_str()) != 0) return CopyFailure{errno, true};
  return std::nullopt;
}

// macOS leaves "._name" companions beside files on FAT; a stale one would describe
// another file's bytes.
void remove_companions(const fs::path& books, const fs::path& partial, const fs::path& destination) {
  std::error_code ignored;
  fs::remove(books / ("._" + partial.filename().string()), ignored);
  fs::remove(books / ("._" + destination.filename().string()), ignored);
}

}  // namespace

void remove_abandoned_reader_copies(const fs::path& books_folder) {
  remove_abandoned_files(books_folder, [](std::string_view name) {
    constexpr std::string_view prefix = ".kesta-";
    constexpr std::string_view suffix = ".part";
    return name.size() == prefix.size() + 36 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
           is_written_uuid(name.substr(prefix.size(), 36));
  });
}

CoreResult<ReaderCopyReport> copy_books_to_reader(const std::vector<BookRecord>& books, const fs::path& drive_root,
                                                  const ReaderWriteFault& fault) {
  WorkFolder work = TRY(WorkFolder::create("kesta-reader-"));
  const fs::path books_folder = drive_root / "Books";
  {
    std::error_code error;
    fs::create_directories(books_folder, error);
    if (error) return fail(reader_io_error(error.value()));
  }
  remove_abandoned_reader_copies(books_folder);
  const fs::path work_file = work.path() / "book";

  ReaderCopyReport report;
  UniqueNames names;
  for (const BookRecord& book : books) {
    const std::optional<ChosenFile> chosen = choose_book_file(book, kReaderFormats);
    if (!chosen) {
      report.warnings.push_back(no_file_warning(book, kReaderFormats, "\" has no file that e-readers can open."));
      continue;
    }
    const std::string name = names.claim(sanitize_name_part(export_base_name(book.metadata)), chosen->extension);

    epub::StagedCopy copy = TRY(epub::stage_book_copy(book, *chosen->file, work_file));
    if (copy.note) report.warnings.push_back(*copy.note);
    // The work file is ours and is made again for every book: no need to wait for the disk.
    TRY(copy.file.place_unflushed(work_file, Placement::Replace));

    const fs::path destination = books_folder / name;
    if (same_content(work_file, destination)) {
      ++report.already;
      continue;
    }
    const fs::path partial = books_folder / (".kesta-" + new_uuid_v4() + ".part");
    std::optional<CopyFailure> failure = write_to_reader(work_file, partial, destination, fault);
    if (failure) {
      std::error_code ignored;
      fs::remove(partial, ignored);
    }
    remove_companions(books_folder, partial, destination);
    if (!failure) {
      ++report.copied;
      continue;
    }
    if (!failure->reader) return fail(io_error_from_errno(failure->error));
    if (reader_is_full(failure->error)) {
      report.warnings.push_back("\"" + book.metadata.title + "\" did not fit. The e-reader is full.");
      break;
    }
    return fail(reader_io_error(failure->error));
  }
  return report;
}

}  // namespace kesta
