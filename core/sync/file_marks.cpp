/*
 * Works out from the change log which local files and covers the account still lacks and which
 * books and covers to fetch from it, and records finished uploads as marks in the log. The lists
 * are computed on first use and kept in the HeldLog's answers; mark_uploaded then trims the upload
 * lists instead of having them read again. Functions that take a HeldLog call held.get before they
 * touch its answers, because that call clears answers the database has outgrown.
 * cover_download_pending goes without a held log and reads a single row.
 */
#include "core/sync/file_marks.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/concurrency/parallel_for.h"
#include "core/sync/account_files.h"
#include "core/store/stored_paths.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

namespace {

std::string upload_mark(std::string_view sha256) { return "u:" + std::string(sha256); }

// Only a JSON true counts as a mark; an absent field or any other value leaves the file unmarked.
bool is_marked(const LogFields& fields, std::string_view sha256) {
  const Stamped* mark = find_field(fields, upload_mark(sha256));
  return mark && json_equal(mark->value, Json(true));
}

// The "sha" text of a book entry's cover, if any.
const std::string* cover_sha(const LogFields& fields) {
  const Stamped* cover = find_field(fields, "cover");
  if (!cover || !cover->value.is_object()) return nullptr;
  auto sha = cover->value.find("sha");
  if (sha == cover->value.end() || !sha->is_string()) return nullptr;
  // The pointer leads into the entry's own value, so it is good only while that field is neither
  // replaced nor removed.
  return &sha->get_ref<const std::string&>();
}

// The relative path of a live book entry's cover that the account holds ("u:" mark set).
std::optional<std::string> account_cover_path(const LogFields& fields) {
  if (!is_live_book(fields)) return std::nullopt;
  const Stamped* cover = find_field(fields, "cover");
  if (!cover) return std::nullopt;
  std::optional<std::string> stored = cover_file_path(cover->value);
  // The test of stored comes first, so "sha" is read only when cover_file_path gave a path.
  if (!stored || !is_marked(fields, cover->value["sha"].get<std::string>())) return std::nullopt;
  return stored;
}

// (SHA-256, full path) of every local file and cover a live book entry names without its
// upload mark, in log order; where the files lie is read only once one is unmarked (in a
// library whose files the account holds, none is).
CoreResult<std::vector<std::pair<std::string, std::string>>> unmarked_files(const SyncLog& log, Library& library) {
  std::vector<std::pair<std::string, std::string>> found;
  std::optional<std::unordered_map<std::string, std::string>> files;
  std::optional<std::unordered_map<std::string, std::string>> covers;
  auto read_places = [&]() -> CoreResult<void> {
    // Both maps are filled together, so files alone tells whether the reading was done. If a query
    // fails half way, the error ends the whole function and the partial maps are never searched.
    if (files) return {};
    files.emplace();
    covers.emplace();
    db::Statement file_rows = TRY(library.conn.prepare("SELECT sha256, path FROM files"));
    while (TRY(file_rows.step()))
      files->insert_or_assign(TRY(file_rows.get<std::string>(0)),
                              full_path(library.folder, TRY(file_rows.get<std::string>(1))));
    // Covers are keyed by book uuid, not by SHA-256: the hash comes from the log entry, the path
    // from the book's row.
    db::Statement cover_rows =
        TRY(library.conn.prepare("SELECT uuid, cover_path FROM books WHERE cover_path IS NOT NULL"));
    while (TRY(cover_rows.step()))
      covers->insert_or_assign(TRY(cover_rows.get<std::string>(0)),
                               full_path(library.folder, TRY(cover_rows.get<std::string>(1))));
    return {};
  };
  for (const auto& [id, entry] : log.entries) {
    if (id.first != kKindBook || !is_live_book(entry.fields)) continue;
    for (const auto& [name, field] : entry.fields) {
      if (!name.starts_with("f:")) continue;
      // A field "f:ab12" gives "ab12", whose mark is then looked up as "u:ab12".
      std::string sha = name.substr(2);
      if (is_marked(entry.fields, sha)) continue;
      TRY(read_places());
      // A file without a row in this library is passed over, since there is nothing here to
      // upload. One that two books list is added twice; upload_candidates reduces it to one.
      if (auto file = files->find(sha); file != files->end()) found.emplace_back(std::move(sha), file->second);
    }
    if (const std::string* sha = cover_sha(entry.fields); sha && !is_marked(entry.fields, *sha)) {
      TRY(read_places());
      if (auto cover = covers->find(id.second); cover != covers->end()) found.emplace_back(*sha, cover->second);
    }
  }
  return found;
}

}  // namespace

CoreResult<UploadCandidates> upload_candidates(Library& library) {
  HeldLog held = HeldLog::for_one_call();
  return upload_candidates(library, held);
}

CoreResult<UploadCandidates> upload_candidates(Library& library, HeldLog& held) {
  const SyncLog& log = *TRY(held.get(library));
  auto& kept = held.answers().unmarked_files;
  // Only the part that rests on the database is kept; the sizes below are read from disk at each
  // call.
  if (!kept) kept = TRY(unmarked_files(log, library));
  // Files missing here are left out, and they are looked for again at every pass.
  std::vector<std::optional<std::uintmax_t>> sizes(kept->size());
  // Each call writes only its own slot of a vector sized beforehand, so no lock is needed. The
  // error_code form does not throw for a missing file; its slot just stays empty.
  parallel_for(kept->size(), [&](std::size_t i) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size((*kept)[i].second, error);
    if (!error) sizes[i] = size;
  });
  // Keyed by SHA-256, so a file named by several books is offered once, with the last path seen.
  // The set below likewise counts an oversized file once.
  std::map<std::string, UploadCandidate> found;
  std::set<std::string> too_large;
  for (std::size_t i = 0; i < kept->size(); ++i) {
    const auto& [sha, path] = (*kept)[i];
    if (!sizes[i]) continue;
    std::uintmax_t size = *sizes[i];
    // A file of exactly 99,614,720 bytes is still offered; one byte more counts as too large.
    if (size > kUploadLimit) {
      too_large.insert(sha);
      continue;
    }
    found.insert_or_assign(sha, UploadCandidate{sha, path, size});
  }
  UploadCandidates result;
  for (auto& [sha, candidate] : found) result.candidates.push_back(std::move(candidate));
  // The candidates arrive in SHA-256 order and the stable sort keeps that order among equal sizes:
  // aa with 5 bytes, bb with 3 and cc with 5 come out as bb, aa, cc.
  std::stable_sort(result.candidates.begin(), result.candidates.end(),
                   [](const UploadCandidate& a, const UploadCandidate& b) { return a.size < b.size; });
  result.too_large = too_large.size();
  return result;
}

CoreResult<void> mark_uploaded(Library& library, const std::vector<std::string>& sha256s, std::int64_t time) {
  HeldLog held = HeldLog::for_one_call();
  return mark_uploaded(library, sha256s, time, held);
}

CoreResult<void> mark_uploaded(Library& library, const std::vector<std::string>& sha256s, std::int64_t time,
                               HeldLog& held) {
  // The work stamps the held copy in place before saving it. If a later step fails, held_step
  // drops that copy, so marks the database rolled back are not carried on.
  return held_step(library, held, [&]() -> CoreResult<void> {
    SyncLog& log = *TRY(held.get(library));
    HeldAnswers& answers = held.answers();
    // The entries that list each file are found once for the held copy; the uploads of a
    // pass mark one file after another, and no mark looks at every entry.
    if (!answers.books_by_file) {
      auto& index = answers.books_by_file.emplace();
      for (const auto& [id, entry] : log.entries) {
        if (id.first != kKindBook || !is_live_book(entry.fields)) continue;
        // A book whose cover is also one of its listed files gets its uuid in here twice; the
        // is_marked test below makes the second visit do nothing.
        for_each_listed_file(entry.fields, [&](std::string_view sha) { index[std::string(sha)].push_back(id.second); });
        if (const std::string* cover = cover_sha(entry.fields)) index[*cover].push_back(id.second);
      }
    }
    std::vector<std::string> covers_marked;  // the uuids of the books whose cover the account now holds
    std::vector<LogKey> stamped;
    for (const std::string& sha : sha256s) {
      auto owners = answers.books_by_file->find(sha);
      // A file that no live book lists is skipped without an error.
      if (owners == answers.books_by_file->end()) continue;
      for (const std::string& uuid : owners->second) {
        auto found = log.entries.find(LogKey{std::string(kKindBook), uuid});
        // This also makes repeated calls harmless: a mark already set keeps its first stamp, and
        // the entry is not saved again.
        if (found == log.entries.end() || is_marked(found->second.fields, sha)) continue;
        stamp_field(found->second, upload_mark(sha), Json(true), time);
        stamped.push_back(found->first);
        if (const std::string* cover = cover_sha(found->second.fields); cover && *cover == sha)
          covers_marked.push_back(uuid);
      }
    }
    TRY(save_sync_entries(log, library, stamped));

    // The marks change only what the account holds: the answers that rest on that are
    // brought up to date here rather than read again.
    const std::unordered_set<std::string_view> marked(sha256s.begin(), sha256s.end());
    // Filtering by SHA-256 alone is enough, because the loop above went through all the indexed
    // books of each file.
    if (answers.unmarked_files)
      std::erase_if(*answers.unmarked_files, [&](const auto& file) { return marked.contains(file.first); });
    if (answers.uploads)
      std::erase_if(answers.uploads->candidates,
                    [&](const UploadCandidate& candidate) { return marked.contains(candidate.sha256); });
    // If the cover list has not been made yet, there is nothing to update; cover_candidates will
    // build it with the new marks.
    if (answers.account_covers && library.folder) {
      for (const std::string& uuid : covers_marked) {
        // The lookup needs no check: each uuid was found in the log above and no entry was removed
        // since.
        const LogFields& fields = log.entries.find(LogKey{std::string(kKindBook), uuid})->second.fields;
        std::optional<std::string> stored = account_cover_path(fields);
        std::optional<std::string> used =
            TRY(library.conn.query_value<std::string>("SELECT cover_path FROM books WHERE uuid = ?1", uuid));
        // cover_candidates accepts a path that any book uses, but this query sees one book only. A
        // mismatch therefore does not prove the cover unused, and the whole list is given up.
        if (!stored || used != stored) {
          // A cover another book uses: read again when next asked.
          answers.account_covers.reset();
          // The loop has to end here, since the next round would append to a list that no longer
          // exists.
          break;
        }
        answers.account_covers->emplace_back(*cover_sha(fields), (*library.folder / *stored).string());
      }
    }
    // The first flag is false because marking uploads does not compare the library with the log,
    // so recorded edits still wait for the scan. The second asks to keep the answers adjusted
    // above; settle clears them anyway if the recorded edits reshaped the library.
    return held.settle(library, false, true);
  });
}

CoreResult<UploadBatch> upload_batch(Library& library, HeldLog& held, const std::set<std::string, std::less<>>& skipped,
                                     std::size_t most, bool new_pass) {
  // Called before the test below because it may clear the kept list, which then has to be made
  // again even in the middle of a pass.
  TRY(held.get(library));
  if (new_pass || !held.answers().uploads) {
    UploadCandidates made = TRY(upload_candidates(library, held));
    held.answers().uploads = std::move(made);
  }
  const UploadCandidates& all = *held.answers().uploads;
  UploadBatch batch;
  batch.too_large = all.too_large;
  // The loop runs to the end even when the batch is full, since waiting counts everything not
  // skipped. With five candidates, one skipped and most at 2, first holds two and waiting is 4.
  for (const UploadCandidate& candidate : all.candidates) {
    if (skipped.contains(candidate.sha256)) continue;
    ++batch.waiting;
    if (batch.first.size() < most) batch.first.push_back(candidate);
  }
  return batch;
}

CoreResult<std::vector<std::int64_t>> books_to_download(Library& library) {
  HeldLog held = HeldLog::for_one_call();
  return books_to_download(library, held);
}

CoreResult<std::vector<std::int64_t>> books_to_download(Library& library, HeldLog& held) {
  const SyncLog& log = *TRY(held.get(library));
  auto& kept = held.answers().books_to_download;
  if (kept) return *kept;
  std::vector<std::int64_t> ids;
  // A book counts as having no local file when it has no row in files; the disk is not consulted.
  db::Statement rows = TRY(library.conn.prepare(
      "SELECT id, uuid FROM books WHERE NOT EXISTS (SELECT 1 FROM files WHERE files.book_id = books.id) ORDER BY id"));
  while (TRY(rows.step())) {
    const LogEntry* entry = find_entry(log, kKindBook, TRY(rows.get<std::string_view>(1)));
    if (!entry) continue;
    for (const auto& [name, field] : entry->fields) {
      std::optional<RemoteFile> file = remote_file_entry(name, field, entry->fields);
      if (file && file->ready) {
        // One ready file is enough, and the break keeps the book from being listed again for a
        // second one.
        ids.push_back(TRY(rows.get<std::int64_t>(0)));
        break;
      }
    }
  }
  // Kept only once all rows were read, so a failed read leaves no partial answer behind.
  kept = ids;
  return ids;
}

CoreResult<std::vector<CoverCandidate>> cover_candidates(Library& library) {
  HeldLog held = HeldLog::for_one_call();
  return cover_candidates(library, held);
}

CoreResult<std::vector<CoverCandidate>> cover_candidates(Library& library, HeldLog& held) {
  std::vector<CoverCandidate> result;
  if (!library.folder) return result;
  const SyncLog& log = *TRY(held.get(library));
  auto& kept = held.answers().account_covers;
  if (!kept) {
    kept.emplace();
    // The covers books use here, read once the first account cover needs the answer.
    std::optional<std::unordered_set<std::string>> used;
    for (const auto& [id, entry] : log.entries) {
      if (id.first != kKindBook) continue;
      std::optional<std::string> stored = account_cover_path(entry.fields);
      if (!stored) continue;
      if (!used) {
        used.emplace();
        db::Statement rows = TRY(library.conn.prepare("SELECT cover_path FROM books WHERE cover_path IS NOT NULL"));
        while (TRY(rows.step())) used->insert(TRY(rows.get<std::string>(0)));
      }
      // The log may name a cover that no book row here uses; it is left out rather than fetched.
      if (!used->contains(*stored)) continue;
      kept->emplace_back(find_field(entry.fields, "cover")->value["sha"].get<std::string>(),
                         (*library.folder / *stored).string());
    }
  }
  std::vector<std::string> paths;
  paths.reserve(kept->size());
  for (const auto& [sha, path] : *kept) paths.push_back(path);
  // The stamps are matched to the kept covers by index, so paths must keep the same order and
  // length.
  std::vector<std::optional<std::string>> stamps = file_stamps(paths);
  // Looking at the disk on each call lets a downloaded cover drop out of the result while the kept
  // list stays as it is.
  std::map<std::string, std::filesystem::path> found;
  for (std::size_t i = 0; i < kept->size(); ++i)
    if (!stamps[i]) found.insert_or_assign((*kept)[i].first, (*kept)[i].second);
  for (auto& [sha, path] : found) result.push_back(CoverCandidate{sha, std::move(path)});
  return result;
}

CoreResult<bool> cover_download_pending(Library& library, std::string_view uuid, std::string_view cover_path) {
  std::optional<std::string> fields = TRY(
      library.conn.query_value<std::string>("SELECT fields FROM sync_items WHERE kind = 'book' AND key = ?1", uuid));
  // A book without a log row takes no cover from the account.
  if (!fields) return false;
  std::optional<std::string> stored = account_cover_path(TRY(parse_log_fields(*fields)));
  // An entry that is not live, or whose cover is unmarked, gives no path and so false. The disk is
  // not looked at: the answer stays true after the file has arrived.
  return stored && *stored == cover_path;
}

}  // namespace kesta::sync
