#include "core/files/write_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/crypto/random.h"
#include "core/files/abandoned_files.h"
#include "core/files/read_file.h"
#include "core/files/staged_file.h"

namespace kesta {

namespace fs = std::filesystem;

namespace {

// A record: its first line the file's identity ("{device} {inode}"), or "new" before the
// file is made; then the file's path, as its bytes (a path may hold a line feed).
constexpr std::string_view kNotMadeYet = "new";
// A path is at most PATH_MAX bytes; anything longer was not written by us.
constexpr std::uint64_t kMaxRecordBytes = 8192;

// Written beside the records and renamed, never flushed: a record only has to outlive
// the process, and a half-written one is never read.
bool write_record(const fs::path& record, std::string_view identity, const fs::path& temp) {
  auto staged = StagedFile::create(record);
  if (!staged.ok()) return false;
  std::string text(identity);
  text += '\n';
  text += temp.native();
  return staged->write_all(text).ok() && staged->place_unflushed(record, Placement::Replace).ok();
}

struct Recorded {
  std::optional<std::pair<dev_t, ino_t>> identity;
  fs::path temp;
};

std::optional<Recorded> read_record(const fs::path& record) {
  auto text = read_whole_file(record, kMaxRecordBytes, CoreError::invalid("too large"));
  if (!text.ok()) return std::nullopt;
  const std::size_t end = text->find('\n');
  if (end == std::string::npos) return std::nullopt;
  Recorded recorded;
  recorded.temp = text->substr(end + 1);
  if (!recorded.temp.is_absolute() || !recorded.temp.has_filename()) return std::nullopt;
  const std::string identity = text->substr(0, end);
  if (identity == kNotMadeYet) return recorded;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char extra = 0;
  if (std::sscanf(identity.c_str(), "%llu %llu%c", &device, &inode, &extra) != 2) return std::nullopt;
  recorded.identity = std::pair(static_cast<dev_t>(device), static_cast<ino_t>(inode));
  return recorded;
}

enum class Left { Gone, Kept };

// What is done with the file a record names: Kept when a writer still holds it or its
// folder is not there now, so that the record stays.
Left remove_recorded_file(const Recorded& recorded, const std::function<bool(std::string_view)>& ours) {
  const fs::path& path = recorded.temp;
  if (!ours(path.filename().native())) return Left::Gone;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    struct stat folder {};
    if (errno == ENOENT && ::stat(path.parent_path().c_str(), &folder) != 0 && errno == ENOENT) return Left::Kept;
    return Left::Gone;
  }
  Left left = Left::Gone;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && recorded.identity &&
      recorded.identity->first == info.st_dev && recorded.identity->second == info.st_ino) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
      left = Left::Kept;
    else if (names_open_file(fd, path))
      ::unlink(path.c_str());
  }
  ::close(fd);
  return left;
}

}  // namespace

std::optional<fs::path> write_records_folder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return fs::path(state) / "Kesta" / "writing";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".local" / "state" / "Kesta" / "writing";
  return std::nullopt;
}

std::optional<WriteRecord> WriteRecord::begin(const fs::path& temp) {
  std::optional<fs::path> records = write_records_folder();
  if (!records) return std::nullopt;
  return begin_in(*records, temp);
}

std::optional<WriteRecord> WriteRecord::begin_in(const fs::path& records, const fs::path& temp) {
  std::error_code error;
  fs::create_directories(records, error);
  if (error) return std::nullopt;
  fs::path record = records / new_uuid_v4();
  if (!write_record(record, kNotMadeYet, temp)) return std::nullopt;
  return WriteRecord(std::move(record), temp);
}

WriteRecord::WriteRecord(WriteRecord&& other) noexcept
    : record_(std::exchange(other.record_, {})), temp_(std::move(other.temp_)) {}

WriteRecord& WriteRecord::operator=(WriteRecord&& other) noexcept {
  std::swap(record_, other.record_);
  std::swap(temp_, other.temp_);
  return *this;
}

WriteRecord::~WriteRecord() {
  if (!record_.empty()) ::unlink(record_.c_str());
}

void WriteRecord::made(int fd) {
  struct stat info {};
  if (record_.empty() || ::fstat(fd, &info) != 0) return;
  const std::string identity = std::to_string(static_cast<unsigned long long>(info.st_dev)) + " " +
                               std::to_string(static_cast<unsigned long long>(info.st_ino));
  // A record that cannot be completed leaves the file to a later run's tidying of its folder.
  (void)write_record(record_, identity, temp_);
}

void remove_recorded_leftovers(const fs::path& records, const std::function<bool(std::string_view)>& ours) {
  // Records a killed run was still writing.
  remove_abandoned_files(records, [](std::string_view name) { return is_staged_temp_name(name); });
  std::error_code error;
  for (fs::directory_iterator it(records, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& record = it->path();
    if (!is_written_uuid(record.filename().native())) continue;
    std::optional<Recorded> recorded = read_record(record);
    if (recorded && remove_recorded_file(*recorded, ours) == Left::Kept) continue;
    ::unlink(record.c_str());
  }
}

}  // namespace kesta
