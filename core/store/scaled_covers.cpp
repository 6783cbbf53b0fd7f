/*
 * Works out which scaled covers still have a book behind them and has the thumbnail cache delete
 * the rest. The library is borrowed for a short read and again for the write-back, while hashing
 * and deleting run between the two without it. The vectors stored, paths, stamps, shas and read
 * share one index per cover, so none may be reordered or filtered alone.
 */
#include "core/store/scaled_covers.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/concurrency/parallel_for.h"
#include "core/crypto/sha256.h"
#include "core/db/transaction.h"
#include "core/files/thumbnail_cache.h"
#include "core/store/stored_paths.h"
#include "core/sync/cover_fingerprint.h"

namespace kesta {

namespace {

// How far a file's modification time may lag the clock read before it: file systems
// stamp files with a coarser clock than the one read here.
constexpr std::chrono::seconds kClockSlack{2};

}  // namespace

// A malformed snapshot names no cover instead of failing the read, and json_type drops a
// cover_path that is null or missing.
CoreResult<std::vector<std::string>> named_cover_paths(Library& library) {
  std::vector<std::string> paths;
  db::Statement rows =
      TRY(library.conn.prepare("SELECT cover_path FROM books WHERE cover_path IS NOT NULL\n"
                               "UNION ALL\n"
                               "SELECT json_extract(book, '$.cover_path') FROM removed_books\n"
                               " WHERE json_valid(book) AND json_type(book, '$.cover_path') = 'text'"));
  while (TRY(rows.step())) paths.push_back(TRY(rows.get<std::string>(0)));
  return paths;
}

CoreResult<std::size_t> prune_scaled_covers(const WithLibrary& with_library) {
  // Taken before the library is read, so a copy made for a book added during the run counts as new
  // and stays, though stored lacks its cover.
  const auto began = std::chrono::system_clock::now() - kClockSlack;
  OptionalFolder folder;
  std::vector<std::string> stored;
  std::unordered_map<std::string, sync::CachedCoverSha> cached;
  TRY(with_library([&](Library& library) -> CoreResult<void> {
    folder = library.folder;
    if (!folder) return {};
    stored = TRY(named_cover_paths(library));
    cached = TRY(sync::cached_cover_shas(library.conn));
    return {};
  }));
  if (!folder) return std::size_t{0};

  std::vector<std::string> paths;
  paths.reserve(stored.size());
  for (const std::string& path : stored) paths.push_back(full_path(folder, path));
  const std::vector<std::optional<std::string>> stamps = sync::file_stamps(paths);
  std::vector<std::optional<std::string>> shas(paths.size());
  // Not vector<bool>, which packs flags into shared bytes: threads setting neighbouring ones would
  // race.
  std::vector<char> read(paths.size(), 0);
  std::vector<std::optional<CoreError>> unreadable(paths.size());
  parallel_for(paths.size(), [&](std::size_t i) {
    if ((shas[i] = sync::named_cover_sha(stored[i]))) return;
    if (!stamps[i]) return;  // no file: it names no copy
    if (auto hit = cached.find(stored[i]); hit != cached.end() && hit->second.stamp == *stamps[i]) {
      shas[i] = hit->second.sha;
      return;
    }
    // The stamp is older than this read, so a cover replaced in between is cached under the
    // outdated stamp and read again next time.
    CoreResult<std::string> sha = sha256_file_hex(paths[i]);
    if (!sha.ok()) {
      unreadable[i] = std::move(sha).error();
      return;
    }
    shas[i] = std::move(sha).value();
    read[i] = 1;
  });
  // Must come before the deletion: a cover left without a SHA-256 here would have its copies taken
  // for unnamed.
  for (std::optional<CoreError>& error : unreadable) {
    if (error) return fail(std::move(*error));
  }

  std::unordered_set<std::string> named;
  for (const std::optional<std::string>& sha : shas) {
    if (sha) named.insert(*sha);
  }
  const ThumbnailCache thumbnails(*folder / kThumbnailFolderName);
  const std::size_t removed =
      thumbnails.remove_unnamed([&](std::string_view sha) { return named.contains(std::string(sha)); }, began);

  if (std::find(read.begin(), read.end(), 1) != read.end()) {
    // An error here is returned although the copies are already gone.
    TRY(with_library([&](Library& library) -> CoreResult<void> {
      return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          if (read[i]) TRY(sync::cache_cover_sha(library.conn, stored[i], *stamps[i], *shas[i]));
        }
        return {};
      });
    }));
  }
  return removed;
}

}  // namespace kesta
