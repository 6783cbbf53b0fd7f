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

namespace kesta {

namespace fs = std::filesystem;

namespace {

// A record is a file of the records folder whose bytes are the temporary file's path
// (which may hold a line feed), named by a fresh uuid until the file is made and then
// "{uuid}.{device}.{inode}". Each step is a new name, never one written over: a rename
// that replaces a file makes some file systems (ext4) write the new file out first,
// which for an export of many books costs more than the copies. A record needs to
// outlive the process only, not the system, so nothing is flushed; it is written in one
// call, so a killed run leaves it whole or empty.
constexpr std::uint64_t kMaxRecordBytes = 8192;

bool write_record(const fs::path& record, const fs::path& temp) {
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string& text = temp.native();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) ::unlink(record.c_str());
  return written;
}

struct Recorded {
  std::optional<std::pair<dev_t, ino_t>> identity;
  fs::path temp;
};

// The identity a record's name holds: none for a bare uuid, nullopt for a name that is
// no record's.
std::optional<std::optional<std::pair<dev_t, ino_t>>> identity_in_name(const std::string& name) {
  if (name.size() < 36 || !is_written_uuid(std::string_view(name).substr(0, 36))) return std::nullopt;
  if (name.size() == 36) return std::optional<std::pair<dev_t, ino_t>>();
  unsigned long long device = 0;
  unsigned long long inode = 0;
  int end = 0;
  if (std::sscanf(name.c_str() + 36, ".%llu.%llu%n", &device, &inode, &end) != 2 ||
      static_cast<std::size_t>(end) != name.size() - 36)
    return std::nullopt;
  return std::optional(std::pair(static_cast<dev_t>(device), static_cast<ino_t>(inode)));
}

std::optional<Recorded> read_record(const fs::path& record, std::optional<std::pair<dev_t, ino_t>> identity) {
  auto text = read_whole_file(record, kMaxRecordBytes, CoreError::invalid("too large"));
  if (!text.ok()) return std::nullopt;
  Recorded recorded{identity, fs::path(std::move(text).value())};
  if (!recorded.temp.is_absolute() || !recorded.temp.has_filename()) return std::nullopt;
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
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // A writer at work holds its file, whether its record names it yet or not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
      left = Left::Kept;
    else if (recorded.identity && recorded.identity->first == info.st_dev && recorded.identity->second == info.st_ino &&
             names_open_file(fd, path))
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
  if (!write_record(record, temp)) return std::nullopt;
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
  fs::path named = record_;
  named += "." + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
  // A record that cannot be completed is left without an identity: the file it names is
  // then never removed, only the record, at a later start.
  if (::rename(record_.c_str(), named.c_str()) == 0) record_ = std::move(named);
}

void remove_recorded_leftovers(const fs::path& records, const std::function<bool(std::string_view)>& ours) {
  std::error_code error;
  for (fs::directory_iterator it(records, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& record = it->path();
    const auto identity = identity_in_name(record.filename().string());
    if (!identity) continue;
    std::optional<Recorded> recorded = read_record(record, *identity);
    if (recorded && remove_recorded_file(*recorded, ours) == Left::Kept) continue;
    ::unlink(record.c_str());
  }
}

void remove_recorded_leftovers_in(const fs::path& records, const fs::path& folder,
                                  const std::function<bool(std::string_view)>& ours) {
  // Folders are told by identity: the records name theirs as absolute paths, which the
  // caller's path of the same folder need not spell alike (a link, "..", a relative path).
  struct stat here {};
  if (::stat(folder.c_str(), &here) != 0) return;
  std::error_code error;
  for (fs::directory_iterator it(records, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& record = it->path();
    const auto identity = identity_in_name(record.filename().string());
    if (!identity || !*identity) continue;
    // Another kind of work's record is that work's to tidy, by its own rule.
    std::optional<Recorded> recorded = read_record(record, *identity);
    if (!recorded || !ours(recorded->temp.filename().native())) continue;
    struct stat parent {};
    if (::stat(recorded->temp.parent_path().c_str(), &parent) != 0 || parent.st_dev != here.st_dev ||
        parent.st_ino != here.st_ino)
      continue;
    if (remove_recorded_file(*recorded, ours) == Left::Kept) continue;
    ::unlink(record.c_str());
  }
}

}  // namespace kesta
