#include "core/sync/cover_fingerprint.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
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

Json fingerprint(std::string sha, std::string ext) {
  Json value = Json::object();
  value["ext"] = std::move(ext);
  value["sha"] = std::move(sha);
  return value;
}

}  // namespace

std::optional<std::string> cover_file_stamp(const std::string& full_path) {
  struct stat info {};
  if (::stat(full_path.c_str(), &info) != 0) return std::nullopt;
  std::int64_t intervals = (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kSeconds1601To1970) * 10'000'000 +
                           static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 100;
  return std::to_string(static_cast<std::int64_t>(info.st_size)) + " modified(" + std::to_string(intervals) + ")";
}

CoreResult<Json> cover_fingerprint(db::Connection& conn, const OptionalFolder& folder, std::string_view stored_path) {
  std::string ext = extension_or_bin(stored_path);
  if (std::optional<std::string> named = named_cover_sha(stored_path))
    return fingerprint(std::move(*named), std::move(ext));

  std::string path = full_path(folder, stored_path);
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
  db::Statement rows = TRY(conn.prepare("SELECT cover_path FROM books WHERE cover_path IS NOT NULL ORDER BY id"));
  while (TRY(rows.step())) {
    std::string_view path = TRY(rows.get<std::string_view>(0));
    if (!is_lower_hex_digest(file_stem(stored_file_name(path)))) stored.emplace_back(path);
  }
  return stored;
}

std::string cover_stamps(const OptionalFolder& folder, const std::vector<std::string>& stored) {
  std::vector<std::string> paths;
  paths.reserve(stored.size());
  for (const std::string& path : stored) paths.push_back(full_path(folder, path));
  std::vector<std::optional<std::string>> stamps = file_stamps(paths);
  Sha256 digest;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Each line: the stored path, a zero byte, the stamp ("none" for no file), a newline.
    digest.update(stored[i]);
    digest.update(std::string_view("\0", 1));
    digest.update(stamps[i] ? std::string_view(*stamps[i]) : std::string_view("none"));
    digest.update(std::string_view("\n"));
  }
  return digest.finish_hex();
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
  if (!is_lower_hex_digest(digest)) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kExtensions = {"jpg", "png", "gif", "jpeg", "webp"};
  bool known = false;
  for (std::string_view candidate : kExtensions) known = known || candidate == extension;
  if (!known) return std::nullopt;
  return "covers/" + digest + "." + extension;
}

}  // namespace kesta::sync
