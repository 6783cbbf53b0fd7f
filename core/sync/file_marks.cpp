#include "core/sync/file_marks.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/db/transaction.h"
#include "core/store/books_reader.h"
#include "core/store/stored_paths.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

namespace {

std::string upload_mark(std::string_view sha256) { return "u:" + std::string(sha256); }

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
  return &sha->get_ref<const std::string&>();
}

// The relative path of a live book entry's cover that the account holds ("u:" mark set).
std::optional<std::string> account_cover_path(const LogFields& fields) {
  if (!is_live_book(fields)) return std::nullopt;
  const Stamped* cover = find_field(fields, "cover");
  if (!cover) return std::nullopt;
  std::optional<std::string> stored = cover_file_path(cover->value);
  if (!stored || !is_marked(fields, cover->value["sha"].get<std::string>())) return std::nullopt;
  return stored;
}

}  // namespace

CoreResult<UploadCandidates> upload_candidates(Library& library) {
  SyncLog log = TRY(load_sync_log(library));
  std::unordered_map<std::string, std::string> files;
  {
    db::Statement rows = TRY(library.conn.prepare("SELECT sha256, path FROM files"));
    while (TRY(rows.step()))
      files.insert_or_assign(TRY(rows.get<std::string>(0)), full_path(library.folder, TRY(rows.get<std::string>(1))));
  }
  std::unordered_map<std::string, std::string> covers;
  {
    db::Statement rows = TRY(library.conn.prepare("SELECT uuid, cover_path FROM books WHERE cover_path IS NOT NULL"));
    while (TRY(rows.step())) covers.insert_or_assign(TRY(rows.get<std::string>(0)), TRY(rows.get<std::string>(1)));
  }

  std::map<std::string, UploadCandidate> found;
  std::set<std::string> too_large;
  for (const auto& [id, entry] : log.entries) {
    if (id.first != kKindBook || !is_live_book(entry.fields)) continue;
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& [name, field] : entry.fields) {
      if (!name.starts_with("f:")) continue;
      std::string sha = name.substr(2);
      if (auto file = files.find(sha); file != files.end()) sources.emplace_back(sha, file->second);
    }
    if (const std::string* sha = cover_sha(entry.fields))
      if (auto cover = covers.find(id.second); cover != covers.end())
        sources.emplace_back(*sha, full_path(library.folder, cover->second));
    for (auto& [sha, path] : sources) {
      if (is_marked(entry.fields, sha)) continue;
      std::error_code error;
      std::uintmax_t size = std::filesystem::file_size(path, error);
      if (error) continue;
      if (size > kUploadLimit) {
        too_large.insert(sha);
        continue;
      }
      found.insert_or_assign(sha, UploadCandidate{sha, path, size});
    }
  }
  UploadCandidates result;
  for (auto& [sha, candidate] : found) result.candidates.push_back(std::move(candidate));
  std::stable_sort(result.candidates.begin(), result.candidates.end(),
                   [](const UploadCandidate& a, const UploadCandidate& b) { return a.size < b.size; });
  result.too_large = too_large.size();
  return result;
}

CoreResult<void> mark_uploaded(Library& library, const std::vector<std::string>& sha256s, std::int64_t time) {
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    SyncLog log = TRY(load_sync_log(library));
    for (auto& [id, entry] : log.entries) {
      if (id.first != kKindBook || !is_live_book(entry.fields)) continue;
      for (const std::string& sha : sha256s) {
        const std::string* cover = cover_sha(entry.fields);
        bool names = (cover && *cover == sha) || find_field(entry.fields, "f:" + sha);
        if (names && !is_marked(entry.fields, sha)) stamp_field(entry, upload_mark(sha), Json(true), time);
      }
    }
    return save_sync_log(log, library);
  });
}

CoreResult<std::vector<std::int64_t>> books_to_download(Library& library) {
  std::vector<BookRecord> books = TRY(select_books(library, Filter{}));
  std::vector<std::int64_t> ids;
  for (const BookRecord& book : books) {
    if (!book.files.empty()) continue;
    if (std::any_of(book.elsewhere.begin(), book.elsewhere.end(), [](const RemoteFile& file) { return file.ready; }))
      ids.push_back(book.id);
  }
  return ids;
}

CoreResult<std::vector<CoverCandidate>> cover_candidates(Library& library) {
  std::vector<CoverCandidate> result;
  if (!library.folder) return result;
  SyncLog log = TRY(load_sync_log(library));
  std::map<std::string, std::filesystem::path> found;
  for (const auto& [id, entry] : log.entries) {
    if (id.first != kKindBook) continue;
    std::optional<std::string> stored = account_cover_path(entry.fields);
    if (!stored) continue;
    std::optional<std::int64_t> used = TRY(
        library.conn.query_value<std::int64_t>("SELECT EXISTS (SELECT 1 FROM books WHERE cover_path = ?1)", *stored));
    if (!used || *used == 0) continue;
    std::filesystem::path path = *library.folder / *stored;
    std::error_code error;
    if (std::filesystem::exists(path, error)) continue;
    found.insert_or_assign(find_field(entry.fields, "cover")->value["sha"].get<std::string>(), path);
  }
  for (auto& [sha, path] : found) result.push_back(CoverCandidate{sha, std::move(path)});
  return result;
}

CoreResult<bool> cover_download_pending(Library& library, std::string_view uuid, std::string_view cover_path) {
  std::optional<std::string> fields = TRY(
      library.conn.query_value<std::string>("SELECT fields FROM sync_items WHERE kind = 'book' AND key = ?1", uuid));
  if (!fields) return false;
  std::optional<std::string> stored = account_cover_path(TRY(parse_log_fields(*fields)));
  return stored && *stored == cover_path;
}

}  // namespace kesta::sync
