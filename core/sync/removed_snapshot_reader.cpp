/*
 * Turns a removed_books row back into typed records. read_removed_book fetches three JSON texts
 * and decodes each with the overloads here or the JSON library's own; the first text that fails
 * ends the read with its error. stored_file_exists is separate and tells callers whether a path
 * kept in a snapshot still leads to a file.
 */
#include "core/sync/removed_snapshot_reader.h"

#include <filesystem>

namespace kesta {

CoreResult<void> decode(JsonValue v, snapshot::Row& out) {
  // The order of these calls matters: in the array form values are matched by position, so moving
  // a line would assign them to other fields.
  return RecordReader("Row")
      .required("metadata", out.metadata)
      .required("added_at", out.added_at)
      .required("starred", out.starred)
      .required("status", out.status)
      .optional("rating", out.rating)
      .optional("cover_path", out.cover_path)
      .optional("position", out.position)
      .read(v);
}

CoreResult<void> decode(JsonValue v, snapshot::File& out) {
  return RecordReader("File")
      .required("format", out.format)
      .required("protection", out.protection)
      .required("path", out.path)
      .required("size", out.size)
      .required("sha256", out.sha256)
      .read(v);
}

namespace sync {

CoreResult<std::vector<snapshot::File>> parse_file_snapshots(std::string_view text) {
  return decode_json_text<std::vector<snapshot::File>>(text);
}

CoreResult<std::optional<RemovedSnapshot>> read_removed_book(db::Connection& conn, std::string_view uuid) {
  db::Statement query = TRY(conn.prepare_cached("SELECT book, files, collections FROM removed_books WHERE uuid = ?1"));
  TRY(query.bind_all(uuid));
  if (!TRY(query.step())) return std::optional<RemovedSnapshot>();
  RemovedSnapshot snapshot;
  snapshot.row = TRY(decode_json_text<snapshot::Row>(TRY(query.get<std::string_view>(0))));
  snapshot.files = TRY(parse_file_snapshots(TRY(query.get<std::string_view>(1))));
  snapshot.collections = TRY(decode_json_text<std::vector<std::int64_t>>(TRY(query.get<std::string_view>(2))));
  return std::optional<RemovedSnapshot>(std::move(snapshot));
}

bool stored_file_exists(db::Connection& conn, std::string_view stored_path) {
  std::filesystem::path path(stored_path);
  if (path.is_relative()) {
    // With the database at /data/library.db, "books/a.epub" becomes /data/books/a.epub. When the
    // connection has no file the path stays relative, and the system resolves it against the
    // working folder.
    std::optional<std::string> database = conn.main_file();
    if (database) path = std::filesystem::path(*database).parent_path() / path;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace sync
}  // namespace kesta
