#include "core/files/thumbnail_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/base/retry_on_eintr.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/files/regular_file.h"
#include "core/text/ascii.h"

namespace kesta {

namespace {

// The header of a kept file, line by line, then an empty line and the image:
//   kesta-thumbnail 2
//   source <SHA-256 of the cover>
//   width <width>
//   type <image/jpeg or image/png>
//   sha256 <SHA-256 of the image that follows>
// (Format 1 made a card's picture to its width alone, blurring a wide cover on its card:
// such copies are made again.)
constexpr std::string_view kMagic = "kesta-thumbnail 2\n";
constexpr std::string_view kUnshowableMagic = "kesta-unshowable 1\n";
constexpr std::string_view kUnshowableSuffix = ".unshowable";

std::string header_of(std::string_view source_sha256, int width, const Thumbnail& thumbnail) {
  std::string header(kMagic);
  header += "source " + std::string(source_sha256) + "\n";
  header += "width " + std::to_string(width) + "\n";
  header += "type " + thumbnail.mime + "\n";
  header += "sha256 " + sha256_hex(thumbnail.bytes) + "\n\n";
  return header;
}

bool is_kept_type(std::string_view mime) { return mime == "image/jpeg" || mime == "image/png"; }

// Only a digest and a positive width ever make a file name here.
bool is_key(std::string_view source_sha256, int width) {
  return source_sha256.size() == 64 && is_lower_hex(source_sha256) && width > 0;
}

// Takes "<name> <value>\n" off the front of `text`; the value, or nothing when the line
// is not that.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view name) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, name.size()) != name || end <= name.size() ||
      text[name.size()] != ' ')
    return std::nullopt;
  std::string_view value = text.substr(name.size() + 1, end - name.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

// The cover's SHA-256 of a name of this folder's own naming, "{sha256}-{width}.thumb" or
// "{sha256}.unshowable".
std::optional<std::string_view> source_of(std::string_view name) {
  constexpr std::string_view kSuffix = ".thumb";
  if (name.size() == 64 + kUnshowableSuffix.size() && name.ends_with(kUnshowableSuffix) &&
      is_lower_hex(name.substr(0, 64)))
    return name.substr(0, 64);
  if (name.size() <= 64 + 1 + kSuffix.size() || !name.ends_with(kSuffix) || name[64] != '-') return std::nullopt;
  std::string_view source = name.substr(0, 64);
  std::string_view width = name.substr(65, name.size() - 65 - kSuffix.size());
  if (!is_lower_hex(source) || width.front() == '0' ||
      !std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return source;
}

std::string file_name(std::string_view source_sha256, int width) {
  return std::string(source_sha256) + "-" + std::to_string(width) + ".thumb";
}

// The largest kept file read: a 512-pixel cover with its header is far smaller.
constexpr std::size_t kLargestKeptFile = std::size_t{16} << 20;

// The folder, opened once and used through its descriptor: a symbolic link put in its
// place (or in place of a kept file) is never followed, so nothing is read or written
// outside the library through one.
class HeldFolder {
 public:
  // Opens the folder, making it first when `make` is set and it is missing.
  static CoreResult<HeldFolder> open(const std::filesystem::path& path, bool make) {
    if (make && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_from_errno(errno));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(io_error_from_errno(errno == ELOOP ? ENOTDIR : errno));
    return HeldFolder(fd);
  }

  int fd() const { return fd_; }

  HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A regular file's bytes; nothing for a missing file, a link or anything else.
  std::optional<std::string> read(const std::string& name) const {
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= kLargestKeptFile) {
      std::string text(static_cast<std::size_t>(info.st_size), '\0');
      Result<std::size_t, int> got = read_full(fd, text);
      if (got.ok() && *got == text.size()) bytes = std::move(text);
    }
    ::close(fd);
    return bytes;
  }

  // Writes the file under a temporary name of the kind a later opening sweeps (as
  // StagedFile names them) and renames it over `name`; not flushed.
  CoreResult<void> replace(const std::string& name, std::string_view bytes) const {
    std::string temporary = "." + name + ".tmp-" + new_uuid_v4().substr(0, 6);
    int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_from_errno(errno));
    int error = 0;
    while (!bytes.empty() && error == 0) {
      const ssize_t n = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
      if (n < 0) error = errno;
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlinkat(fd_, temporary.c_str(), 0);
      return fail(io_error_from_errno(error));
    }
    return {};
  }

 private:
  explicit HeldFolder(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

std::filesystem::path ThumbnailCache::path_of(std::string_view source_sha256, int width) const {
  return folder_ / file_name(source_sha256, width);
}

std::optional<Thumbnail> ThumbnailCache::find(std::string_view source_sha256, int width) const {
  if (!is_key(source_sha256, width)) return std::nullopt;
  CoreResult<HeldFolder> folder = HeldFolder::open(folder_, false);
  if (!folder.ok()) return std::nullopt;
  std::optional<std::string> read = folder->read(file_name(source_sha256, width));
  if (!read) return std::nullopt;
  std::string_view text = *read;
  if (text.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  text.remove_prefix(kMagic.size());
  std::optional<std::string_view> source = take_line(text, "source");
  std::optional<std::string_view> kept_width = take_line(text, "width");
  std::optional<std::string_view> type = take_line(text, "type");
  std::optional<std::string_view> digest = take_line(text, "sha256");
  if (!source || *source != source_sha256 || !kept_width || *kept_width != std::to_string(width) || !type ||
      !is_kept_type(*type) || !digest || text.substr(0, 1) != "\n")
    return std::nullopt;
  text.remove_prefix(1);
  if (text.empty() || sha256_hex(text) != *digest) return std::nullopt;
  return Thumbnail{std::string(text), std::string(*type)};
}

CoreResult<void> ThumbnailCache::keep(std::string_view source_sha256, int width, const Thumbnail& thumbnail) const {
  if (!is_key(source_sha256, width))
    return fail(CoreError::invalid("A scaled cover needs its cover's SHA-256 and a width."));
  HeldFolder folder = TRY(HeldFolder::open(folder_, true));
  return folder.replace(file_name(source_sha256, width), header_of(source_sha256, width, thumbnail) + thumbnail.bytes);
}

std::optional<ThumbnailCache::Unshowable> ThumbnailCache::unshowable(std::string_view source_sha256,
                                                                     std::string_view maker) const {
  if (!is_key(source_sha256, 1)) return std::nullopt;
  CoreResult<HeldFolder> folder = HeldFolder::open(folder_, false);
  if (!folder.ok()) return std::nullopt;
  std::optional<std::string> read = folder->read(std::string(source_sha256) + std::string(kUnshowableSuffix));
  if (!read) return std::nullopt;
  std::string_view text = *read;
  if (text.substr(0, kUnshowableMagic.size()) != kUnshowableMagic) return std::nullopt;
  text.remove_prefix(kUnshowableMagic.size());
  std::optional<std::string_view> source = take_line(text, "source");
  std::optional<std::string_view> made_by = take_line(text, "maker");
  if (!source || *source != source_sha256 || !made_by || *made_by != maker) return std::nullopt;
  // The reason line came later: a marker without one is read as it is.
  std::optional<std::string_view> reason = take_line(text, "reason");
  if (!text.empty()) return std::nullopt;
  return Unshowable{std::string(reason.value_or(std::string_view()))};
}

CoreResult<void> ThumbnailCache::remember_unshowable(std::string_view source_sha256, std::string_view maker,
                                                     std::string_view reason) const {
  auto one_line = [](std::string_view text) { return !text.empty() && text.find('\n') == std::string_view::npos; };
  if (!is_key(source_sha256, 1) || !one_line(maker) || !one_line(reason))
    return fail(CoreError::invalid("An unshowable cover needs its cover's SHA-256, its maker and a reason."));
  HeldFolder folder = TRY(HeldFolder::open(folder_, true));
  std::string text(kUnshowableMagic);
  text += "source " + std::string(source_sha256) + "\n";
  text += "maker " + std::string(maker) + "\n";
  text += "reason " + std::string(reason) + "\n";
  return folder.replace(std::string(source_sha256) + std::string(kUnshowableSuffix), text);
}

std::size_t ThumbnailCache::remove_unnamed(const std::function<bool(std::string_view)>& named,
                                           std::chrono::system_clock::time_point made_before) const {
  CoreResult<HeldFolder> folder = HeldFolder::open(folder_, false);
  if (!folder.ok()) return 0;
  // The listing reads through a descriptor of its own, of the same folder.
  int listed = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return 0;
  }
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(made_before.time_since_epoch()).count();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    std::optional<std::string_view> source = source_of(entry->d_name);
    if (!source || named(*source)) continue;
    struct stat info {};
    if (::fstatat(folder->fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto written = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (written >= before) continue;
    if (::unlinkat(folder->fd(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(entries);
  return removed;
}

}  // namespace kesta
