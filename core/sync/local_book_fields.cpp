/*
 * Turns library rows into a map from book uuid to fields, reading the files first so that each
 * books row can pick up its own by numeric id. Both overloads share the two row readers; the one
 * given uuids narrows the queries and runs them once for each uuid. The readers take columns by
 * position, so a SELECT list and its indexes must change together. A failed step or column read
 * ends the call with no partial answer. The search for vanished keys works on the log alone and
 * asks its caller what is local.
 */
#include "core/sync/local_book_fields.h"

#include <optional>
#include <utility>

#include "core/store/removal.h"
#include "core/sync/book_rows.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/field_merge.h"

namespace kesta::sync {

namespace {

using FileFields = std::vector<std::pair<std::string, Json>>;

// The metadata members that travel as fields of the same name.
constexpr std::string_view kMetadataFields[] = {"title",     "language", "publisher",   "description",
                                                "published", "authors",  "identifiers", "tags"};

constexpr std::string_view kFileColumns = "SELECT book_id, sha256, format, protection, size, path FROM files";

CoreResult<void> read_files(db::Statement& rows, std::unordered_map<std::int64_t, FileFields>& files) {
  while (TRY(rows.step())) {
    std::int64_t book_id = TRY(rows.get<std::int64_t>(0));
    std::string sha = TRY(rows.get<std::string>(1));
    Json value = Json::object();
    value["format"] = TRY(rows.get<std::string>(2));
    value["protection"] = TRY(rows.get<std::string>(3));
    value["size"] = TRY(rows.get<std::int64_t>(4));
    value["ext"] = extension_or_bin(TRY(rows.get<std::string_view>(5)));
    // Rows of one book need not be adjacent, as each adds to its book's list; sha ab12 becomes the
    // field f:ab12.
    files[book_id].emplace_back("f:" + sha, std::move(value));
  }
  return {};
}

// Column 8 is added_at in milliseconds: 1970-01-01 00:01:00 gives 60 * 1000 = 60000. For text that
// is no date strftime gives NULL, so the 1 stands in and the result is 1000.
constexpr std::string_view kBookColumns =
    "SELECT id, uuid, metadata, added_at, starred, status, rating, position,\n"
    "                COALESCE(CAST(strftime('%s', added_at) AS INTEGER), 1) * 1000, cover_path FROM books";

// The stored position as one JSON value; anything unreadable is null.
Json position_value(const std::optional<std::string>& text) {
  if (!text) return Json(nullptr);
  CoreResult<Json> value = read_json(*text);
  return value.ok() ? std::move(value).value() : Json(nullptr);
}

// Moves the value out but leaves its key behind, so a name can be taken only once. A missing
// member gives null, not an error.
Json take_member(JsonMembers& members, std::string_view name) {
  auto it = members.find(name);
  if (it == members.end()) return Json(nullptr);
  return std::move(it->second);
}

// Reads the books rows the statement yields, each with its files.
CoreResult<void> read_books(db::Connection& conn, const OptionalFolder& folder, db::Statement& rows,
                            std::unordered_map<std::int64_t, FileFields>& files, LocalBooks& books) {
  while (TRY(rows.step())) {
    LocalBook book;
    auto& fields = book.fields;
    fields["added_at"] = TRY(rows.get<std::string>(3));
    fields["starred"] = TRY(rows.get<std::int64_t>(4)) != 0;
    fields["status"] = TRY(rows.get<std::string>(5));
    std::optional<std::int64_t> rating = TRY(rows.get<std::optional<std::int64_t>>(6));
    fields["rating"] = rating ? Json(*rating) : Json(nullptr);
    fields["position"] = position_value(TRY(rows.get<std::optional<std::string>>(7)));
    std::string uuid = TRY(rows.get<std::string>(1));
    JsonMembers metadata = TRY(parse_json_object(TRY(rows.get<std::string_view>(2))));
    std::optional<std::string> cover_path = TRY(rows.get<std::optional<std::string>>(9));
    std::int64_t id = TRY(rows.get<std::int64_t>(0));
    book.added_at_ms = TRY(rows.get<std::int64_t>(8));

    for (std::string_view name : kMetadataFields) fields[std::string(name)] = take_member(metadata, name);
    Json series = take_member(metadata, "series");
    // The name and its index travel as one value, such as ["Saga", 2], or ["Saga", null] without
    // an index. With a missing, empty or non-string name the index is dropped too.
    if (series.is_string() && !series.get_ref<const std::string&>().empty())
      fields["series"] = Json::array({std::move(series), take_member(metadata, "series_index")});
    else
      fields["series"] = nullptr;

    fields["cover"] = cover_path ? TRY(cover_fingerprint(conn, folder, *cover_path)) : Json(nullptr);
    // The values are moved out, so one filled map serves only one reading of the books.
    if (auto own = files.find(id); own != files.end())
      for (auto& [name, value] : own->second) fields[name] = std::move(value);

    // Runs after every field is set, so that the file, series and cover values are normalized too.
    for (auto& [name, value] : fields) value = normalize_value(value);
    books.insert_or_assign(std::move(uuid), std::move(book));
  }
  return {};
}

}  // namespace

CoreResult<LocalBooks> local_book_fields(db::Connection& conn, const OptionalFolder& folder) {
  std::unordered_map<std::int64_t, FileFields> files;
  {
    db::Statement rows = TRY(conn.prepare(kFileColumns));
    TRY(read_files(rows, files));
  }
  db::Statement rows = TRY(conn.prepare(kBookColumns));
  LocalBooks books;
  TRY(read_books(conn, folder, rows, files, books));
  return books;
}

CoreResult<LocalBooks> local_book_fields(db::Connection& conn, const OptionalFolder& folder,
                                         const std::vector<std::string>& uuids) {
  LocalBooks books;
  // For a uuid no book has, the subquery is NULL, which equals no book_id, so no file rows come
  // back.
  db::Statement file_rows =
      TRY(conn.prepare_cached(std::string(kFileColumns) + " WHERE book_id = (SELECT id FROM books WHERE uuid = ?1)"));
  db::Statement book_rows = TRY(conn.prepare_cached(std::string(kBookColumns) + " WHERE uuid = ?1"));
  for (const std::string& uuid : uuids) {
    std::unordered_map<std::int64_t, FileFields> files;
    // SQLite refuses to bind a statement that has been stepped and not reset, so the reset comes
    // first.
    file_rows.reset();
    TRY(file_rows.bind_all(uuid));
    TRY(read_files(file_rows, files));
    book_rows.reset();
    TRY(book_rows.bind_all(uuid));
    TRY(read_books(conn, folder, book_rows, files, books));
  }
  return books;
}

std::vector<std::string> vanished_keys(const SyncLog& log, std::string_view kind,
                                       const std::function<bool(const std::string&)>& is_local) {
  std::vector<std::string> keys;
  for (const auto& [id, entry] : log.entries) {
    if (id.first != kind) continue;
    // The callback comes last, so it is asked only about live entries that have fields.
    if (!is_live_book(entry.fields) || entry.fields.empty() || is_local(id.second)) continue;
    keys.push_back(id.second);
  }
  return keys;
}

}  // namespace kesta::sync
