/*
 * Looks up single books by uuid or id, and turns the text of a stored JSON object into a map of
 * its members and back. The map sorts by name, so the members come out in the same order however
 * the text that was read had them.
 */
#include "core/sync/book_rows.h"

#include "core/db/sqlite_error.h"
#include "core/sync/field_merge.h"

namespace kesta::sync {

CoreResult<std::optional<std::int64_t>> book_id_by_uuid(db::Connection& conn, std::string_view uuid) {
  return conn.query_value_cached<std::int64_t>("SELECT id FROM books WHERE uuid = ?1", uuid);
}

CoreResult<std::optional<std::string>> book_uuid_by_id(db::Connection& conn, std::int64_t id) {
  return conn.query_value<std::string>("SELECT uuid FROM books WHERE id = ?1", id);
}

CoreResult<std::optional<std::string>> cover_path_by_uuid(db::Connection& conn, std::string_view uuid) {
  db::Statement query = TRY(conn.prepare_cached("SELECT cover_path FROM books WHERE uuid = ?1"));
  TRY(query.bind_all(uuid));
  // Only a missing row fails; a row whose cover_path is NULL goes on to the next line and gives
  // none.
  if (!TRY(query.step())) return fail(db::no_rows_error());
  return query.get<std::optional<std::string>>(0);
}

CoreResult<JsonMembers> parse_json_object(std::string_view text) {
  Json root = TRY(read_json(text, JsonReadOptions{.allow_duplicate_keys = true}));
  if (!root.is_object()) return fail(CoreError::json("expected a JSON object"));
  JsonMembers members;
  for (auto it = root.begin(); it != root.end(); ++it) members.insert_or_assign(it.key(), std::move(it.value()));
  return members;
}

std::string object_text(const JsonMembers& members) {
  std::string text = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    // The comma goes in front of every member but the first, so no members give {} and two give
    // {"a":1,"b":2}.
    if (!first) text += ',';
    first = false;
    append_json_string(text, name);
    text += ':';
    text += value_text(value);
  }
  text += '}';
  return text;
}

}  // namespace kesta::sync
