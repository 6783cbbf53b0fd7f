// Small readers of the books table and of stored JSON objects that applying a pulled
// book and the local scan share. Called with the Library lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/json/json.h"

namespace kesta::sync {

// The members of a JSON object in byte order of their names.
using JsonMembers = std::map<std::string, Json, std::less<>>;

// "SELECT id FROM books WHERE uuid = ?1"; none when no book has the uuid.
CoreResult<std::optional<std::int64_t>> book_id_by_uuid(db::Connection& conn, std::string_view uuid);
// "SELECT uuid FROM books WHERE id = ?1"; none when no book has the id.
CoreResult<std::optional<std::string>> book_uuid_by_id(db::Connection& conn, std::int64_t id);
// The book's stored cover path, none when it has no cover. No book with the uuid is a
// database error: callers ask only about a row they have just written.
CoreResult<std::optional<std::string>> cover_path_by_uuid(db::Connection& conn, std::string_view uuid);

// A text that holds exactly one JSON object (white space around it allowed); anything
// else is a Json error.
CoreResult<JsonMembers> parse_json_object(std::string_view text);
// The compact text of the members as one object, in byte order of their names.
std::string object_text(const JsonMembers& members);

}  // namespace kesta::sync
