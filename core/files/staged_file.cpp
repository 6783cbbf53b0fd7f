#include "core/files/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "core/base/retry_on_eintr.h"
#include "core/crypto/random.h"
#include "core/files/abandoned_files.h"
#include "core/files/destination.h"
#include "core/files/file_sink.h"
#include "core/text/ascii.h"

namespace kesta {

namespace {

// The temporary file's name: "." + the destination's name + this marker + the letters
// and digits mkstemp puts in place of its six X's. Hidden, so a file manager showing the
// folder mid-write does not list it; recognisable, so a later run can sweep leftovers.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::string_view kTempUnique = "XXXXXX";

// The process's file-creation mask. Reading it with umask() means setting it, and a file
// another thread creates in that moment would get the wrong mode; so it is read once,
// before main() starts any thread: from the kernel's report when there is one, else by
// setting and restoring it while the process is still alone.
mode_t read_creation_mask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const mode_t kCreationMask = read_creation_mask();

// Places without replacing: the kernel's no-replace rename where the file system has
// it, else a hard link (which refuses an existing name) where it has those; a file
// system with neither (FAT on a memory card) gets a look followed by a plain rename.
int rename_keeping_existing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat info;
  if (::lstat(to.c_str(), &info) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool is_staged_temp_name(std::string_view name) {
  // "." + at least one character + the marker + six letters or digits.
  const std::size_t unique = kTempUnique.size();
  if (name.size() < 1 + 1 + kTempMarker.size() + unique || name.front() != '.') return false;
  std::string_view suffix = name.substr(name.size() - unique);
  std::string_view marker = name.substr(name.size() - unique - kTempMarker.size(), kTempMarker.size());
  return marker == kTempMarker && std::all_of(suffix.begin(), suffix.end(), is_ascii_alnum);
}

namespace {

// A name for a recorded file, chosen before it is made (the record names it first) from
// the same letters and digits mkstemp uses.
std::string unique_letters() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, kTempUnique.size()> bytes{};
  fill_random(bytes);
  std::string letters;
  for (std::uint8_t byte : bytes) letters += kLetters[byte % kLetters.size()];
  return letters;
}

}  // namespace

CoreResult<StagedFile> StagedFile::create(const std::filesystem::path& destination, Recording recording) {
  std::filesystem::path folder = destination.parent_path();
  std::string name = "." + destination.filename().string();
  name += kTempMarker;
  std::string pattern;
  std::optional<WriteRecord> record;
  int fd = -1;
  for (;;) {
    if (recording == Recording::Kept) {
      std::error_code unnamed;
      pattern = std::filesystem::absolute(folder / (name + unique_letters()), unnamed).string();
      if (unnamed) return fail(io_error(unnamed));
      record = WriteRecord::begin(pattern);
      fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
    } else {
      pattern = (folder / (name + std::string(kTempUnique))).string();
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    }
    if (fd < 0) return fail(io_error_from_errno(errno));
    // Held while the file is being written, so that a later run's tidying of the folder
    // tells this file from one a killed writer left.
    if (hold_new_file(fd, pattern).ok()) break;
    ::close(fd);
  }
  if (record) record->made(fd);
  // mkstemp makes the file readable by its owner only; give it the usual mode.
  ::fchmod(fd, 0666 & ~kCreationMask);
  StagedFile staged;
  staged.path_ = std::move(pattern);
  staged.fd_ = fd;
  staged.record_ = std::move(record);
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      record_(std::exchange(other.record_, std::nullopt)),
      flushed_(other.flushed_),
      streamed_(other.streamed_),
      sent_(other.sent_),
      settled_(other.settled_) {
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    record_ = std::exchange(other.record_, std::nullopt);
    flushed_ = other.flushed_;
    streamed_ = other.streamed_;
    sent_ = other.sent_;
    settled_ = other.settled_;
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  record_.reset();
}

CoreResult<void> StagedFile::truncate() {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(io_error_from_errno(errno));
  flushed_ = false;
  streamed_ = sent_ = settled_ = 0;
  return {};
}

CoreResult<void> StagedFile::copy_from(const std::filesystem::path& source) {
  TRY(truncate());
  return DescriptorSink(fd_).copy_from(source);
}

DescriptorSink StagedFile::sink() {
  flushed_ = false;
  return DescriptorSink(fd_);
}

CoreResult<void> StagedFile::write_all(std::string_view bytes) {
  flushed_ = false;
  while (!bytes.empty()) {
    const ssize_t n = retry_on_eintr([&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (n < 0) return fail(io_error_from_errno(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

CoreResult<void> StagedFile::write_streamed(std::string_view bytes, int source) {
  TRY(write_all(bytes));
  streamed_ += bytes.size();
  if (streamed_ - sent_ < kWriteBehindBytes) return {};
  const auto start = [](std::uint64_t offset) { return static_cast<off_t>(offset); };
  // A file system that cannot start its writes early leaves them all to flush(). Any
  // other failure is the disk's and is reported now: the kernel tells it to this call
  // and not to the flush() that follows.
  const auto failed = [](int error) { return error != EINVAL && error != ESPIPE && error != ENOSYS; };
  if (::sync_file_range(fd_, start(sent_), start(streamed_ - sent_), SYNC_FILE_RANGE_WRITE) != 0 && failed(errno))
    return fail(io_error_from_errno(errno));
  if (sent_ > settled_) {
    const off_t length = start(sent_ - settled_);
    if (::sync_file_range(fd_, start(settled_), length,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      if (failed(errno)) return fail(io_error_from_errno(errno));
    } else {
      // Only pages already on the disk are dropped; the source's are clean anyway.
      ::posix_fadvise(fd_, start(settled_), length, POSIX_FADV_DONTNEED);
      if (source >= 0) ::posix_fadvise(source, start(settled_), length, POSIX_FADV_DONTNEED);
    }
    settled_ = sent_;
  }
  sent_ = streamed_;
  return {};
}

CoreResult<void> StagedFile::flush() {
  if (!flushed_ && ::fsync(fd_) != 0) return fail(io_error_from_errno(errno));
  flushed_ = true;
  return {};
}

void StagedFile::start_flushing(std::span<StagedFile* const> files) {
  for (const StagedFile* file : files) {
    if (file->fd_ >= 0 && !file->flushed_) ::sync_file_range(file->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

CoreResult<void> StagedFile::place(const std::filesystem::path& destination, Placement placement) {
  TRY(flush());
  return place_unflushed(destination, placement);
}

CoreResult<void> StagedFile::place_unflushed(const std::filesystem::path& destination, Placement placement) {
  if (placement == Placement::Replace) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return fail(io_error_from_errno(errno));
  } else if (placement == Placement::ReplaceRegularFile) {
    TRY(replace_destination(path_, destination));
  } else if (int error = rename_keeping_existing(path_, destination); error != 0) {
    return fail(io_error_from_errno(error));
  }
  path_.clear();
  record_.reset();
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(io_error_from_errno(errno));
  return {};
}

}  // namespace kesta
