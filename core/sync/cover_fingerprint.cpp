/*
 * Turns cover files into SHA-256 fingerprints, and into stamps that show without reading the image
 * whether a file changed. A fingerprint comes from the file's name when that is a digest, else
 * from the cached row with the same path and stamp, else from hashing the file and caching the
 * result. The stamps of a whole list of covers are folded into one digest, which CoverLook keeps
 * between calls, renewing only the entries its folder watch names. Its stored paths, stamps and
 * path index share one numbering, so a full look rebuilds them together.
 */
#include "core/sync/cover_fingerprint.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <set>
#include <vector>

#include "core/concurrency/parallel_for.h"
#include "core/crypto/sha256.h"
#include "core/store/removal.h"
#include "core/text/ascii.h"

namespace kesta::sync {

namespace {

// Seconds from 1601-01-01 to 1970-01-01, the epoch of the stamp's time count.
constexpr std::int64_t kSeconds1601To1970 = 11'644'473'600;

bool is_lower_hex_digest(std::string_view text) { return text.size() == 64 && is_lower_hex(text); }

// Atomic because the parallel stamp readers all add to it; relaxed order is enough for a count
// that guards no other data.
std::atomic<std::uint64_t> stamps_read{0};

std::string stamp_text(const struct stat& info) {
  // Counts 100 ns steps: a 5-byte file modified 250 ns after the start of 1970 gives "5
  // modified(116444736000000002)". Cached rows are matched on this exact text, so another format
  // would make every one of them miss.
  std::int64_t intervals = (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kSeconds1601To1970) * 10'000'000 +
                           static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 100;
  return std::to_string(static_cast<std::int64_t>(info.st_size)) + " modified(" + std::to_string(intervals) + ")";
}

// A cover's stamp, and whether a watch on its folder sees every change of it: so for a
// missing file and for a regular file of one name; not for a symbolic link (its target
// lies elsewhere), a file with another name (it can be written through that one), a
// folder (its entries change its time) or a file whose attributes cannot be read.
struct WatchedStamp {
  std::optional<std::string> stamp;
  bool vouched = true;
};

WatchedStamp watched_stamp(const std::string& full_path) {
  stamps_read.fetch_add(1, std::memory_order_relaxed);
  struct stat info {};
  // lstat looks at the link itself, not its target. ENOENT and ENOTDIR prove that there is no
  // file; any other error, such as a refused access, leaves its state unknown, so it is not
  // vouched for.
  if (::lstat(full_path.c_str(), &info) != 0) return WatchedStamp{std::nullopt, errno == ENOENT || errno == ENOTDIR};
  // The stamp is the target's, the same one file_stamps gives, so both ways of building the digest
  // agree.
  if (S_ISLNK(info.st_mode)) return WatchedStamp{cover_file_stamp(full_path), false};
  return WatchedStamp{stamp_text(info), S_ISREG(info.st_mode) && info.st_nlink == 1};
}

// Both lists must have the same length and order: stamps[i] belongs to stored[i]. The same covers
// in another order give another digest.
std::string digest_of(const std::vector<std::string>& stored, const std::vector<std::optional<std::string>>& stamps) {
  Sha256 digest;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Each line: the stored path, a zero byte, the stamp ("none" for no file), a newline.
    digest.update(stored[i]);
    // The length is spelled out because a view made from the literal alone would end at the zero
    // byte and be empty.
    digest.update(std::string_view("\0", 1));
    digest.update(stamps[i] ? std::string_view(*stamps[i]) : std::string_view("none"));
    digest.update(std::string_view("\n"));
  }
  return digest.finish_hex();
}

// Watches at most this many folders; covers lie in one as a rule.
constexpr std::size_t kMostWatchedFolders = 16;

Json fingerprint(std::string sha, std::string ext) {
  Json value = Json::object();
  value["ext"] = std::move(ext);
  value["sha"] = std::move(sha);
  return value;
}

}  // namespace

std::optional<std::string> cover_file_stamp(const std::string& full_path) {
  stamps_read.fetch_add(1, std::memory_order_relaxed);
  struct stat info {};
  if (::stat(full_path.c_str(), &info) != 0) return std::nullopt;
  return stamp_text(info);
}

std::uint64_t cover_stamps_read() { return stamps_read.load(std::memory_order_relaxed); }

CoreResult<Json> cover_fingerprint(db::Connection& conn, const OptionalFolder& folder, std::string_view stored_path) {
  std::string ext = extension_or_bin(stored_path);
  // The name settles it here: neither the disk nor the cache is asked, so such a cover has a
  // fingerprint even while its file is absent.
  if (std::optional<std::string> named = named_cover_sha(stored_path))
    return fingerprint(std::move(*named), std::move(ext));

  std::string path = full_path(folder, stored_path);
  // Taken before the file is hashed. If the file is changed during the hashing, the row is cached
  // under the older stamp, and the next call misses it and hashes again.
  std::optional<std::string> stamp = cover_file_stamp(path);
  if (!stamp) return Json(nullptr);
  std::optional<std::string> cached = TRY(
      conn.query_value<std::string>("SELECT sha FROM sync_covers WHERE path = ?1 AND stamp = ?2", stored_path, *stamp));
  if (cached) return fingerprint(std::move(*cached), std::move(ext));

  std::string sha = TRY(sha256_file_hex(path));
  TRY(cache_cover_sha(conn, stored_path, *stamp, sha));
  return fingerprint(std::move(sha), std::move(ext));
}

std::optional<std::string> named_cover_sha(std::string_view stored_path) {
  // Only a stem of exactly 64 lower-case hex digits counts; with 63 digits or an upper-case letter
  // the cover is stamped and hashed like any other.
  std::string_view stem = file_stem(stored_file_name(stored_path));
  if (!is_lower_hex_digest(stem)) return std::nullopt;
  return std::string(stem);
}

CoreResult<std::unordered_map<std::string, CachedCoverSha>> cached_cover_shas(db::Connection& conn) {
  std::unordered_map<std::string, CachedCoverSha> cached;
  db::Statement rows = TRY(conn.prepare("SELECT path, stamp, sha FROM sync_covers"));
  while (TRY(rows.step()))
    cached.emplace(TRY(rows.get<std::string>(0)),
                   CachedCoverSha{TRY(rows.get<std::string>(1)), TRY(rows.get<std::string>(2))});
  return cached;
}

CoreResult<void> cache_cover_sha(db::Connection& conn, std::string_view stored_path, std::string_view stamp,
                                 std::string_view sha) {
  TRY(conn.execute_cached("INSERT OR REPLACE INTO sync_covers (path, stamp, sha) VALUES (?1, ?2, ?3)", stored_path,
                          stamp, sha));
  return {};
}

CoreResult<std::vector<std::string>> stamped_cover_paths(db::Connection& conn) {
  std::vector<std::string> stored;
  // The fixed order matters: the digest depends on it, and CoverLook takes a reordered list for a
  // changed one.
  db::Statement rows = TRY(conn.prepare("SELECT cover_path FROM books WHERE cover_path IS NOT NULL ORDER BY id"));
  while (TRY(rows.step())) {
    // The view points into the current row, which SQLite may overwrite at the next step, so a path
    // that is kept is copied.
    std::string_view path = TRY(rows.get<std::string_view>(0));
    if (!is_lower_hex_digest(file_stem(stored_file_name(path)))) stored.emplace_back(path);
  }
  return stored;
}

std::string cover_stamps(const OptionalFolder& folder, const std::vector<std::string>& stored) {
  std::vector<std::string> paths;
  paths.reserve(stored.size());
  for (const std::string& path : stored) paths.push_back(full_path(folder, path));
  // The digest is fed the stored paths, not the resolved ones; the folder only decides which files
  // are stamped.
  return digest_of(stored, file_stamps(paths));
}

std::string CoverLook::stamps(const OptionalFolder& folder, const std::vector<std::string>& stored) {
  // The kept stamps hold only for the same folder and the same list, while a watch exists. Its age
  // runs from the last full look, not the last call, and on the steady clock, so setting the
  // system time does not stretch it.
  if (!watch_ || folder_ != folder || stored_ != stored ||
      std::chrono::steady_clock::now() - watched_since_ > kLongestTrust)
    return look_at_every_file(folder, stored);
  std::optional<std::vector<std::string>> changed = watch_->changed();
  // No value means the watch cannot say what changed, so no kept stamp can be relied on.
  if (!changed) return look_at_every_file(folder, stored);
  bool moved = false;
  for (const std::string& path : *changed) {
    auto named = at_.find(path);
    // Other files in the watched folders are named too; they have no stamp here.
    if (named == at_.end()) continue;
    WatchedStamp now = watched_stamp(path);
    // Leaving halfway is fine although some stamps may already be renewed: the full look replaces
    // them all.
    if (!now.vouched) return look_at_every_file(folder, stored);
    // Several books may share one cover path, so each index that names it is renewed.
    for (std::size_t i : named->second) {
      if (stamps_[i] == now.stamp) continue;
      stamps_[i] = now.stamp;
      moved = true;
    }
  }
  if (moved) digest_ = digest_of(stored_, stamps_);
  return digest_;
}

std::string CoverLook::look_at_every_file(const OptionalFolder& folder, const std::vector<std::string>& stored) {
  // Without a watch the next call does a full look again, so the old one goes first and a new one
  // is kept only once all checks below have passed.
  watch_.reset();
  folder_ = folder;
  stored_ = stored;
  at_.clear();
  std::vector<std::string> paths;
  paths.reserve(stored.size());
  std::set<std::string> folders;
  bool watchable = true;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    paths.push_back(full_path(folder, stored[i]));
    const std::string& path = paths.back();
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(slash + 1);
    // A path needs a folder part and a plain file name: "/a/b.jpg" gives folder "/a", while
    // "b.jpg", "/b.jpg" and "/a/.." turn the watch off for the whole list. The stamps are read all
    // the same.
    if (slash == std::string::npos || slash == 0 || name.empty() || name == "." || name == "..") {
      watchable = false;
    } else if (watchable) {
      folders.insert(path.substr(0, slash));
      // The seventeenth distinct folder ends the collecting, and no watch is made.
      watchable = folders.size() <= kMostWatchedFolders;
    }
    at_[path].push_back(i);
  }
  // The watch begins before the files are read: a change made while they are read is
  // named at the next look.
  std::unique_ptr<FolderWatch> watch;
  // Set before the watch and the reads, so the time they take counts towards its age.
  watched_since_ = std::chrono::steady_clock::now();
  if (watchable) watch = std::make_unique<FolderWatch>(std::vector<std::string>(folders.begin(), folders.end()));
  std::vector<WatchedStamp> read(paths.size());
  // Each call writes only its own slot of a vector that is already full size, so no lock is
  // needed.
  parallel_for(paths.size(), [&](std::size_t i) { read[i] = watched_stamp(paths[i]); });
  stamps_.assign(paths.size(), std::nullopt);
  bool vouched = true;
  for (std::size_t i = 0; i < read.size(); ++i) {
    stamps_[i] = std::move(read[i].stamp);
    vouched = vouched && read[i].vouched;
  }
  // lost() is asked after the reads, so a watch that failed during them is dropped. A single cover
  // not vouched for also means no watch, and every call then reads all files.
  if (watch && vouched && !watch->lost()) watch_ = std::move(watch);
  if (!watch_) at_.clear();
  digest_ = digest_of(stored_, stamps_);
  return digest_;
}

std::vector<std::optional<std::string>> file_stamps(const std::vector<std::string>& full_paths) {
  std::vector<std::optional<std::string>> stamps(full_paths.size());
  parallel_for(full_paths.size(), [&](std::size_t i) { stamps[i] = cover_file_stamp(full_paths[i]); });
  return stamps;
}

std::optional<std::string> cover_file_path(const Json& cover) {
  if (!cover.is_object()) return std::nullopt;
  auto sha = cover.find("sha");
  auto ext = cover.find("ext");
  if (sha == cover.end() || ext == cover.end() || !sha->is_string() || !ext->is_string()) return std::nullopt;
  const std::string& digest = sha->get_ref<const std::string&>();
  const std::string& extension = ext->get_ref<const std::string&>();
  // With the digest limited to hex digits and the extension to the list below, the result always
  // names a file directly in covers/, whatever text the value held.
  if (!is_lower_hex_digest(digest)) return std::nullopt;
  // Compared byte for byte, so "JPG" gives none.
  static constexpr std::array<std::string_view, 5> kExtensions = {"jpg", "png", "gif", "jpeg", "webp"};
  bool known = false;
  for (std::string_view candidate : kExtensions) known = known || candidate == extension;
  if (!known) return std::nullopt;
  return "covers/" + digest + "." + extension;
}

}  // namespace kesta::sync
