// A book's cover as the change log names it: {"sha": SHA-256 of the image, "ext": its
// extension}. Hashing every cover at every local scan would read every image again
// only to see whether it changed, so the SHA-256 is cached in sync_covers under the
// stored path and a stamp of the file's size and modification time; a cover is read
// again only when that stamp changes. A cover taken over from the account is stored
// under its own SHA-256, so its name alone is its fingerprint.
// Called with the Library lock held, inside the caller's transaction (the cache row is
// written in it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/files/folder_watch.h"
#include "core/json/json.h"
#include "core/store/stored_paths.h"

namespace kesta::sync {

// The fingerprint of the cover at a stored path (resolved against the folder, or taken
// as it stands without one); null when the file does not exist or its attributes
// cannot be read. A file that exists but cannot be read is Io; a failing cache
// statement is Db.
CoreResult<Json> cover_fingerprint(db::Connection& conn, const OptionalFolder& folder, std::string_view stored_path);

// The SHA-256 of a cover named by it (a cover taken over from the account); none else.
std::optional<std::string> named_cover_sha(std::string_view stored_path);

// What the cache holds: stored path -> the stamp and SHA-256 read at that stamp. One read.
struct CachedCoverSha {
  std::string stamp;
  std::string sha;
};
CoreResult<std::unordered_map<std::string, CachedCoverSha>> cached_cover_shas(db::Connection& conn);
// Caches a SHA-256 read elsewhere, as cover_fingerprint does.
CoreResult<void> cache_cover_sha(db::Connection& conn, std::string_view stored_path, std::string_view stamp,
                                 std::string_view sha);

// The stored path of a cover pulled from the account, "covers/{sha}.{ext}", when the
// value is an object with a 64-digit lower-case hex "sha" and an "ext" of jpg, png,
// gif, jpeg or webp; otherwise none.
std::optional<std::string> cover_file_path(const Json& cover);

// The stored paths of the covers the scan stamps (every book's cover not named by its
// SHA-256), in the order of the books. Only reads.
CoreResult<std::vector<std::string>> stamped_cover_paths(db::Connection& conn);
// One digest of the file stamps of those covers, missing files included: equal digests
// mean no cover was replaced, added or removed on disk since, even in place with no
// database write.
std::string cover_stamps(const OptionalFolder& folder, const std::vector<std::string>& stored);

// The same digest kept from one look to the next with a watch on the covers' folders:
// a look reads again only the files the watch names since the last one, and every file
// when the watch is lost, the list of covers changed, or a file was one the watch cannot
// vouch for (a symbolic link, a file with another name elsewhere, a folder that cannot
// be watched). A few changes raise no notice in the folder: bytes written through a
// second name made for a cover after the look, or through a memory map. So the watch is
// trusted for kLongestTrust at most, and such a change is found within that time.
// One owner, under its lock.
class CoverLook {
 public:
  static constexpr std::chrono::minutes kLongestTrust{10};

  // cover_stamps(folder, stored) as the files stand now.
  std::string stamps(const OptionalFolder& folder, const std::vector<std::string>& stored);

 private:
  std::string look_at_every_file(const OptionalFolder& folder, const std::vector<std::string>& stored);

  OptionalFolder folder_;
  std::vector<std::string> stored_;
  std::vector<std::optional<std::string>> stamps_;
  // Full path -> the indexes of stored_ that name it.
  std::unordered_map<std::string, std::vector<std::size_t>> at_;
  std::unique_ptr<FolderWatch> watch_;
  std::chrono::steady_clock::time_point watched_since_;
  std::string digest_;
};

// How many times this process read a cover file's attributes for its stamp: the work a
// scan does on the disk, counted by tests.
std::uint64_t cover_stamps_read();

// The file stamp the cache compares: the size and the modification time in 100 ns
// intervals since 1601. None when the file's attributes cannot be read.
std::optional<std::string> cover_file_stamp(const std::string& full_path);
// The stamps of many files, in their order (a long list is read by a few threads).
std::vector<std::optional<std::string>> file_stamps(const std::vector<std::string>& full_paths);

}  // namespace kesta::sync
