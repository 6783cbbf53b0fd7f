#include "core/ereader/reader_copy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "core/base/retry_on_eintr.h"
#include "core/crypto/random.h"
#include "core/epub/rewrite_epub.h"
#include "core/ereader/book_file_choice.h"
#include "core/export/file_names.h"
#include "core/files/abandoned_files.h"
#include "core/files/destination.h"
#include "core/files/file_sink.h"
#include "core/files/inner_folder.h"
#include "core/files/regular_file.h"
#include "core/text/path_text.h"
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

constexpr std::size_t kWritePiece = 1 << 17;
constexpr std::size_t kComparePiece = 65536;
// Books written before any of them is flushed (see WrittenGroup).
constexpr std::size_t kWrittenTogether = 32;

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
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

// FileSink::copy_from in pieces of kWritePiece through the sink's own writes. Reading
// the source fails as our side's error.
CoreResult<void> copy_in_pieces(FileSink& sink, const fs::path& source) {
  TRY(sink.truncate(0));
  Fd in(TRY(open_regular_file(source)).fd.release());
  std::string piece(kWritePiece, '\0');
  for (std::uint64_t offset = 0;;) {
    Result<std::size_t, int> count = read_full(in.get(), piece);
    if (!count.ok()) return fail(io_error_from_errno(count.error()));
    if (*count == 0) return {};
    TRY(sink.write_at(offset, std::string_view(piece.data(), *count)));
    offset += *count;
  }
}

// A copy compared, as it is made, with the file already under its name on the reader;
// nothing is written. The bytes written over a part that differed replace it (the ZIP
// writer completes a header once its entry is written), so the copy is the same as the
// file when no part differs in the end and the sizes match. A part of the file that
// cannot be read differs. Never fails: reading a source is our side and fails as such.
class ComparingSink : public FileSink {
 public:
  ComparingSink(int file, std::uint64_t size) : file_(file), size_(size), piece_(kComparePiece, '\0') {}

  bool same() const { return differing_.empty() && end_ == size_; }

  CoreResult<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    forget(offset, offset + bytes.size());
    end_ = std::max(end_, offset + bytes.size());
    for (std::uint64_t at = offset; !bytes.empty();) {
      const std::size_t count = std::min(bytes.size(), piece_.size());
      const ssize_t got = ::pread(file_, piece_.data(), count, static_cast<off_t>(at));
      const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (have != count || std::memcmp(piece_.data(), bytes.data(), count) != 0) {
        // Only the bytes that differ, so that completing a header clears what it changes.
        std::size_t first = 0;
        while (first < have && piece_[first] == bytes[first]) ++first;
        std::size_t last = count;
        while (have == count && last > first && piece_[last - 1] == bytes[last - 1]) --last;
        differ(at + first, at + last);
      }
      bytes.remove_prefix(count);
      at += count;
    }
    return {};
  }

  CoreResult<void> truncate(std::uint64_t size) override {
    forget(size, std::max(end_, size));
    end_ = size;
    return {};
  }

  CoreResult<void> copy_from(const fs::path& source) override { return copy_in_pieces(*this, source); }

  bool failed() const override { return false; }

 private:
  void differ(std::uint64_t begin, std::uint64_t end) {
    forget(begin, end);
    differing_.emplace(begin, end);
  }

  // Drops [begin, end) from the parts that differ.
  void forget(std::uint64_t begin, std::uint64_t end) {
    auto it = differing_.lower_bound(begin);
    if (it != differing_.begin() && std::prev(it)->second > begin) --it;
    while (it != differing_.end() && it->first < end) {
      const auto [from, to] = *it;
      it = differing_.erase(it);
      if (from < begin) differing_.emplace(from, begin);
      if (to > end) differing_.emplace(end, to);
    }
  }

  int file_;
  std::uint64_t size_;
  std::uint64_t end_ = 0;
  std::string piece_;
  std::map<std::uint64_t, std::uint64_t> differing_;  // begin -> end
};

// Where a failed copy step went wrong: an error number on the reader's side, or else
// (`reader` 0) a failure on ours.
struct CopyFailure {
  int reader = 0;
  CoreError ours;
};

// A book written in full to its partial file on the reader, not yet flushed or named.
struct Written {
  const BookRecord* book;
  Fd file;
  std::string partial;  // names in the reader's folder
  std::string name;
  fs::path shown;  // the name's whole path, as a warning shows it
};

// A partial file on the reader as the copy's sink: the bytes go to the device in pieces
// of at most kWritePiece, each first put to the fault hook. Its first failure is kept as
// the reader's and answered to every later write without reaching the device, so that a
// copy which would try the book another way (a plain copy after a failed rewrite) stops
// with it, as it would have had the copy been prepared elsewhere first. Reading a source
// is our side: its failures are not kept.
class ReaderFile : public FileSink {
 public:
  ReaderFile(int fd, const fs::path& partial, const ReaderWriteFault& fault)
      : fd_(fd), partial_(partial), fault_(fault) {}

  // The reader's error number, or 0.
  int error() const { return error_; }
  bool failed() const override { return error_ != 0; }

  CoreResult<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    if (error_ != 0) return failed(error_);
    while (!bytes.empty()) {
      if (fault_) {
        if (int injected = fault_(partial_); injected != 0) return failed(injected);
      }
      const ssize_t put = retry_on_eintr(
          [&] { return ::pwrite(fd_, bytes.data(), std::min(bytes.size(), kWritePiece), static_cast<off_t>(offset)); });
      if (put < 0) return failed(errno);
      if (put == 0) return failed(EIO);
      bytes.remove_prefix(static_cast<std::size_t>(put));
      offset += static_cast<std::uint64_t>(put);
    }
    return {};
  }

  CoreResult<void> truncate(std::uint64_t size) override {
    if (error_ != 0) return failed(error_);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return failed(errno);
    return {};
  }

  CoreResult<void> copy_from(const fs::path& source) override { return copy_in_pieces(*this, source); }

 private:
  CoreResult<void> failed(int error) {
    error_ = error;
    return fail(io_error_from_errno(error));
  }

  int fd_;
  const fs::path& partial_;
  const ReaderWriteFault& fault_;
  int error_ = 0;
};

// Fills a new partial file on the reader through `fill`: the open file, or where it went
// wrong. The bytes are not flushed yet.
Result<Fd, CopyFailure> write_partial(int books, const fs::path& partial, const ReaderWriteFault& fault,
                                      const std::function<CoreResult<void>(FileSink&)>& fill) {
  Fd out(::openat(books, partial.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.ok()) return fail(CopyFailure{errno, {}});
  // Held while it is written, so that another copy's tidying of the folder leaves it alone.
  if (auto held = hold_new_file(out.get(), partial); !held.ok()) return fail(CopyFailure{ENOENT, {}});
  ReaderFile file(out.get(), partial, fault);
  CoreResult<void> filled = fill(file);
  if (file.error() != 0) return fail(CopyFailure{file.error(), {}});
  if (!filled.ok()) return fail(CopyFailure{0, std::move(filled).error()});
  // A reader pulled out while the file was written leaves the open file taking bytes
  // with nowhere to keep them: its path then names nothing.
  if (!names_open_file(out.get(), partial)) return fail(CopyFailure{ENOENT, {}});
  return out;
}

// A book whose name on the reader stands for something that is not a file (a FIFO, a
// folder, a link): that is left as it is, and the book is not copied.
std::string not_copied_warning(const BookRecord& book, const fs::path& shown) {
  return "\"" + book.metadata.title + "\" was not copied: " + not_regular_file(shown).text + ".";
}

// macOS leaves "._name" companions beside files on FAT; a stale one would describe
// another file's bytes.
void remove_companions(int books, const std::string& partial, const std::string& name) {
  ::unlinkat(books, ("._" + partial).c_str(), 0);
  ::unlinkat(books, ("._" + name).c_str(), 0);
}

// The books written to the reader and not yet named. Each flush waits for the device,
// so the writes of a group are started together, then flushed (together where the file
// system allows) and named in order: every file is complete on the reader before it
// takes its name. Flushing and naming go through the folder as opened at the start, so
// that the books written before a reader went away take their names while the device
// still answers.
class WrittenGroup {
 public:
  explicit WrittenGroup(int books) : books_(books), flush_together_(flushes_together(books)) {}
  WrittenGroup(const WrittenGroup&) = delete;
  WrittenGroup& operator=(const WrittenGroup&) = delete;
  ~WrittenGroup() { discard_from(0); }

  std::size_t size() const { return written_.size(); }
  void add(Written written) { written_.push_back(std::move(written)); }

  // Flushes and names the books in order. Stops at the first that fails: it and the
  // books after it are removed, and the failure comes back with its book.
  std::optional<std::pair<CopyFailure, const BookRecord*>> place(ReaderCopyReport& report) {
    for (const Written& written : written_) ::sync_file_range(written.file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    const Flushed together = flush_together();
    for (std::size_t i = 0; i < written_.size(); ++i) {
      Written& written = written_[i];
      int error = 0;
      if (i == together.count && together.error != 0)
        error = together.error;
      else if (i >= together.count && ::fsync(written.file.get()) != 0)
        error = errno;
      if (error == 0 && written.file.close() != 0) error = errno;
      if (error == 0) error = replace_destination_number_at(books_, written.partial, books_, written.name);
      remove_companions(books_, written.partial, written.name);
      if (error == kNotRegularDestination) {
        // Something else took the name while the book was written: it stays, and this
        // book is not copied.
        written.file.close();
        ::unlinkat(books_, written.partial.c_str(), 0);
        report.warnings.push_back(not_copied_warning(*written.book, written.shown));
        continue;
      }
      if (error != 0) {
        const BookRecord* book = written.book;
        discard_from(i);
        return std::make_pair(CopyFailure{error, {}}, book);
      }
      ++report.copied;
    }
    written_.clear();
    return std::nullopt;
  }

 private:
  // The books, from the first, whose files are on the device; and the error that stopped
  // the book after them, if one did (0: that one is yet to be flushed).
  struct Flushed {
    std::size_t count = 0;
    int error = 0;
  };

  // Puts the group's files on the device with one flush of the device's cache instead of
  // one per file (most of what a file's flush costs is that wait): one pass over the
  // reader's file system writes every file's bytes and metadata and waits for them, each
  // file is asked for the errors met while its bytes were written, and one flush then
  // covers them all. When the pass fails (the file system met an error, ours or another
  // file's), the books are flushed one by one, each telling its own error.
  Flushed flush_together() {
    if (!flush_together_ || written_.size() < 2 || ::syncfs(books_) != 0) return {};
    Flushed flushed{written_.size(), 0};
    for (std::size_t i = 0; i < written_.size(); ++i) {
      // Waits for nothing by now: it reports the file's own write errors, once.
      if (::sync_file_range(written_[i].file.get(), 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        flushed = {i, errno};
        break;
      }
    }
    if (flushed.count == 0) return flushed;
    // The flush of the last file written in full reaches every write completed before it.
    // When it fails nothing is known to be on the device: the first book fails with it.
    if (::fsync(written_[flushed.count - 1].file.get()) != 0) return {0, errno};
    return flushed;
  }

  void discard_from(std::size_t first) {
    for (std::size_t i = first; i < written_.size(); ++i) {
      written_[i].file.close();
      ::unlinkat(books_, written_[i].partial.c_str(), 0);
    }
    written_.clear();
  }

  // Whether the file system holding `folder` is one whose pass over it writes every file's
  // metadata and whose flush of one file flushes the device (FAT, exFAT and ext2-4 in the
  // kernel). Others (a FUSE driver may keep a file's size in memory until that file is
  // flushed or closed) are flushed file by file.
  static bool flushes_together(int folder) {
    struct statfs system {};
    if (::fstatfs(folder, &system) != 0) return false;
    const auto type = static_cast<unsigned long>(system.f_type);
    return type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || type == EXT4_SUPER_MAGIC;
  }

  int books_;
  bool flush_together_;
  std::vector<Written> written_;
};

// What a failure of the copy of `title` makes of the run, which it ends: a full reader
// ends it normally with its warning; anything else on the reader's side or ours fails it.
CoreResult<void> end_of_run(const CopyFailure& failure, const std::string& title, ReaderCopyReport& report) {
  if (failure.reader == 0) return fail(failure.ours);
  if (reader_is_full(failure.reader)) {
    report.warnings.push_back("\"" + title + "\" did not fit. The e-reader is full.");
    return {};
  }
  return fail(reader_io_error(failure.reader));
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
  const fs::path books_folder = drive_root / "Books";
  // "Books" is made and opened without following a link: one there would lead the
  // copies off the drive.
  CoreResult<InnerFolder> opened = open_inner_folder(drive_root, "Books", [](const fs::path& reached) {
    return CoreError::invalid(path_text(reached) + " is not a folder of the e-reader");
  });
  if (!opened.ok()) {
    for (int gone : {ENOENT, ENOTDIR, ENODEV, ENXIO}) {
      if (opened.error() == io_error_from_errno(gone)) return fail(reader_io_error(gone));
    }
    return fail(std::move(opened).error());
  }
  Fd books_fd(opened->fd.release());
  remove_abandoned_reader_copies(books_folder);

  ReaderCopyReport report;
  WrittenGroup group(books_fd.get());
  // Names the books written so far; a failure there ends the run as that book's own would.
  auto place_group = [&]() -> CoreResult<bool> {
    auto failure = group.place(report);
    if (!failure) return true;
    TRY(end_of_run(failure->first, failure->second->metadata.title, report));
    return false;
  };
  // A failure while preparing a copy on our side ends the run with the books written so
  // far named, as they would have been had it come later.
  auto prepared = [&](auto result) -> decltype(result) {
    if (!result.ok()) (void)place_group();
    return result;
  };

  UniqueNames names;
  for (const BookRecord& book : books) {
    const std::optional<ChosenFile> chosen = choose_book_file(book, kReaderFormats);
    if (!chosen) {
      report.warnings.push_back(no_file_warning(book, kReaderFormats, "\" has no file that e-readers can open."));
      continue;
    }
    const std::string name = names.claim(sanitize_name_part(export_base_name(book.metadata)), chosen->extension);

    std::optional<std::string> note;
    // A file of that name may hold these bytes already: the copy is compared with it as it
    // is made, and a book already there is not written again.
    // Anything there but a regular file (a FIFO would hold the copy forever) is left
    // untouched, and the book is not copied.
    const fs::path shown = books_folder / name;
    CoreResult<std::optional<RegularFile>> there = open_existing_destination_at(books_fd.get(), name, shown);
    if (!there.ok() && there.error() == not_regular_file(shown)) {
      report.warnings.push_back(not_copied_warning(book, shown));
      continue;
    }
    if (there.ok() && *there) {
      ComparingSink compared((*there)->fd.get(), (*there)->size);
      TRY(prepared(epub::write_book_copy(book, *chosen->file, compared, note)));
      if (compared.same()) {
        if (note) report.warnings.push_back(*note);
        ++report.already;
        continue;
      }
    }
    const std::string partial = ".kesta-" + new_uuid_v4() + ".part";
    Result<Fd, CopyFailure> written = write_partial(books_fd.get(), books_folder / partial, fault, [&](FileSink& out) {
      return epub::write_book_copy(book, *chosen->file, out, note);
    });
    if (note) report.warnings.push_back(*note);
    if (!written.ok()) {
      ::unlinkat(books_fd.get(), partial.c_str(), 0);
      remove_companions(books_fd.get(), partial, name);
      // A failure on our side ends the run as a failed preparation does.
      if (written.error().reader == 0) {
        (void)place_group();
        return fail(std::move(written.error().ours));
      }
      if (!TRY(place_group())) break;
      TRY(end_of_run(written.error(), book.metadata.title, report));
      break;
    }
    group.add(Written{&book, std::move(written).value(), partial, name, shown});
    if (group.size() == kWrittenTogether && !TRY(place_group())) break;
  }
  TRY(place_group());
  return report;
}

}  // namespace kesta
