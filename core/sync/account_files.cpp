/*
 * Turns the "f:" and "u:" fields of a book's sync_items row into a list of files the account
 * knows, for books that have none here. One cached statement serves all the books in a call: it is
 * reset and bound to each uuid, the fields text is parsed, and every field that reads as a file
 * joins the book's elsewhere list. Recording a fetched file is a separate step that only inserts
 * into files.
 */
#include "core/sync/account_files.h"

#include <algorithm>

#include "core/db/statement.h"
#include "core/text/ascii.h"

namespace kesta::sync {

namespace {

bool is_ascii_alphanumeric(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c); });
}

// The pointer leads into `object` and is valid only while that lives unchanged. Null stands for an
// absent key and for a value that is no object.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<RemoteFile> remote_file_entry(std::string_view name, const Stamped& field, const LogFields& fields) {
  // 66 is the two characters of "f:" plus the 64 digits of a SHA-256.
  if (name.size() != 66 || !name.starts_with("f:") || !is_lower_hex(name.substr(2))) return std::nullopt;
  RemoteFile file;
  file.sha256 = std::string(name.substr(2));
  const Json& value = field.value;

  // Stands unless the entry gives at most 8 ASCII letters and digits: "EPUB" becomes "epub", while
  // "tar.gz" stays "bin" because of its dot.
  file.ext = "bin";
  if (const Json* ext = member(value, "ext"); ext && ext->is_string()) {
    const auto& text = ext->get_ref<const std::string&>();
    if (text.size() <= 8 && is_ascii_alphanumeric(text)) file.ext = ascii_lower(text);
  }
  if (const Json* format = member(value, "format")) {
    auto read = format_from_value(*format);
    if (read.ok()) file.format = *read;
  }
  if (const Json* protection = member(value, "protection")) {
    auto read = protection_from_value(*protection);
    if (read.ok()) file.protection = *read;
  }
  if (const Json* size = member(value, "size"); size && size->is_number_integer()) {
    // The JSON library keeps signed and unsigned integers apart, so both are read; a negative size
    // is ignored and leaves the default.
    if (size->is_number_unsigned())
      file.size = size->get<std::uint64_t>();
    else if (size->get<std::int64_t>() >= 0)
      file.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
  }
  std::string upload_mark = "u:" + file.sha256;
  // Ready needs the "u:" field of the same digest to be exactly true; an absent field or another
  // value means not ready.
  const Stamped* uploaded = find_field(fields, upload_mark);
  file.ready = uploaded != nullptr && json_equal(uploaded->value, Json(true));
  return file;
}

CoreResult<void> account_files_of_book(Library& library, std::span<BookRecord> books) {
  bool any_without_files =
      std::any_of(books.begin(), books.end(), [](const BookRecord& book) { return book.files.empty(); });
  if (!any_without_files) return {};
  // Cached: a list asks this once for every book that has no files here.
  db::Statement query =
      TRY(library.conn.prepare_cached("SELECT fields FROM sync_items WHERE kind = 'book' AND key = ?1"));
  for (BookRecord& book : books) {
    if (!book.files.empty()) continue;
    // SQLite takes no new binding on a statement that has been stepped until it is reset.
    query.reset();
    TRY(query.bind(1, book.uuid));
    if (!TRY(query.step())) continue;
    LogFields fields = TRY(parse_log_fields(TRY(query.get<std::string_view>(0))));
    std::vector<RemoteFile> elsewhere;
    for (const auto& [name, field] : fields) {
      if (auto file = remote_file_entry(name, field, fields)) elsewhere.push_back(std::move(*file));
    }
    book.elsewhere = std::move(elsewhere);
  }
  return {};
}

CoreResult<void> add_account_file(Library& library, std::int64_t book_id, const RemoteFile& file, std::string_view path,
                                  std::uint64_t size) {
  // Stores the `size` argument, not file.size, which is only what the account entry states.
  TRY(library.conn.execute(
      "INSERT OR IGNORE INTO files (book_id, format, protection, path, size, sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      book_id, to_text(file.format), to_text(file.protection), path, static_cast<std::int64_t>(size), file.sha256));
  return {};
}

}  // namespace kesta::sync
