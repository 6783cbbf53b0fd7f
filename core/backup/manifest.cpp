/*
 * Turns the backup's records into pretty JSON text piece by piece, and reads a parsed manifest
 * back into records. The writer gathers text in pending_ and hands it to the sink when a piece is
 * full; it puts the brackets and commas between records by hand, while append_json_pretty writes
 * the records themselves. begin, the books and finish must therefore run in that order, each
 * continuing the text the one before left open. write_backup_manifest drives the same writer into
 * a string, so both ways give the same text.
 */
#include "core/backup/manifest.h"

#include "core/json/json_pretty.h"
#include "core/store/older_metadata.h"
#include "core/sync/sync_log.h"

namespace kesta {

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The store's own JSON forms of the metadata and the position, so that a backup holds
// exactly what the library holds.
CoreResult<Json> book_value(const SavedBook& book) {
  Json value = Json::object();
  value["uuid"] = book.uuid;
  value["added_at"] = book.added_at;
  // metadata_json gives text, so it is parsed back into a tree here; stored as it is, it would
  // appear in the manifest as one quoted string.
  value["metadata"] = TRY(read_json(TRY(metadata_json(book.metadata))));
  value["starred"] = book.starred;
  value["status"] = std::string(to_text(book.status));
  value["rating"] = book.rating ? Json(*book.rating) : Json(nullptr);
  value["position"] = book.position ? TRY(read_json(position_json(*book.position))) : Json(nullptr);
  value["cover"] = optional_text(book.cover);
  Json files = Json::array();
  for (const SavedFile& file : book.files) {
    Json entry = Json::object();
    entry["path"] = file.path;
    entry["format"] = std::string(to_text(file.format));
    entry["protection"] = std::string(to_text(file.protection));
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    files.push_back(std::move(entry));
  }
  value["files"] = std::move(files);
  return value;
}

constexpr std::size_t kPieceBytes = 64 * 1024;

Json collection_value(const SavedCollection& collection) {
  Json entry = Json::object();
  entry["name"] = collection.name;
  entry["books"] = collection.books;
  return entry;
}

Json series_value(const SeriesMark& mark) {
  Json entry = Json::object();
  entry["name"] = mark.name;
  entry["starred"] = mark.starred;
  entry["status"] = std::string(to_text(mark.status));
  return entry;
}

}  // namespace

ManifestWriter::ManifestWriter(Sink sink) : sink_(std::move(sink)) {}

CoreResult<void> ManifestWriter::put(std::string_view text) {
  pending_.append(text);
  return flush_if_full();
}

// Pieces are cut between appends, not at an exact size, so a long record makes a piece larger than
// kPieceBytes. The sink gets a view of pending_, which is cleared right after, so it must copy
// whatever it keeps.
CoreResult<void> ManifestWriter::flush_if_full() {
  if (pending_.size() < kPieceBytes) return {};
  TRY(sink_(pending_));
  pending_.clear();
  return {};
}

// The layout is the pretty writer's (append_json_pretty): the top-level object's
// members at depth 1, the elements of its arrays at depth 2.
CoreResult<void> ManifestWriter::begin(std::uint64_t format, std::string_view app, std::string_view created) {
  pending_ += "{\n  \"kesta_backup\": " + std::to_string(format) + ",\n  \"app\": ";
  append_json_string(pending_, app);
  pending_ += ",\n  \"created\": ";
  append_json_string(pending_, created);
  // The array is left open with no line feed after the bracket, so that a manifest without books
  // can close it as "[]".
  return put(",\n  \"books\": [");
}

CoreResult<std::string> ManifestWriter::book_text(const SavedBook& book) { return book_text(TRY(book_value(book))); }

CoreResult<std::string> ManifestWriter::book_text(const Json& value) {
  std::string text;
  try {
    // Depth 2 indents the record's inner lines to suit its place in the books array. The first
    // line gets its indent from add_book_text, so the text made here starts without one.
    append_json_pretty(text, value, 2);
  } catch (const std::exception& error) {
    return fail(CoreError::json(error.what()));
  }
  return text;
}

CoreResult<void> ManifestWriter::add_book(const SavedBook& book) { return add_book_text(TRY(book_text(book))); }

CoreResult<void> ManifestWriter::add_book_text(std::string_view text) {
  // The comma goes before a book, not after it, since the writer cannot know which book is the
  // last. The four spaces are depth 2 at two spaces a level.
  pending_ += any_book_ ? ",\n    " : "\n    ";
  any_book_ = true;
  pending_ += text;
  return flush_if_full();
}

CoreResult<void> ManifestWriter::finish(const std::vector<SavedCollection>& collections,
                                        const std::vector<SeriesMark>& series, const Json& settings) {
  TRY(put(any_book_ ? "\n  ]" : "]"));
  // Writes one whole array member, led by the comma that ends the member before it. Checking the
  // size after each item keeps pending_ from growing with the length of the list.
  auto array_member = [this](std::string_view key, const auto& items, const auto& to_value) -> CoreResult<void> {
    pending_ += ",\n  ";
    append_json_string(pending_, key);
    pending_ += ": [";
    bool first = true;
    for (const auto& item : items) {
      pending_ += first ? "\n    " : ",\n    ";
      first = false;
      append_json_pretty(pending_, to_value(item), 2);
      TRY(flush_if_full());
    }
    return put(first ? "]" : "\n  ]");
  };
  // Covers exceptions thrown while the JSON is made, which become a Json error; a sink's failure
  // comes back through TRY unchanged.
  try {
    TRY(array_member("collections", collections, collection_value));
    TRY(array_member("series", series, series_value));
    pending_ += ",\n  \"settings\": ";
    // Depth 1, because the settings are a member of the top-level object and not an array element.
    append_json_pretty(pending_, sync::canonical_json(settings), 1);
  } catch (const std::exception& error) {
    return fail(CoreError::json(error.what()));
  }
  pending_ += "\n}";
  // Sent whatever its size: the last piece is usually below kPieceBytes, and flush_if_full would
  // leave it unwritten.
  TRY(sink_(pending_));
  pending_.clear();
  return {};
}

CoreResult<std::string> write_backup_manifest(const Manifest& manifest) {
  std::string text;
  // The piece is appended to `text` at once, as the view does not outlast the call.
  ManifestWriter writer([&text](std::string_view piece) -> CoreResult<void> {
    text.append(piece);
    return {};
  });
  TRY(writer.begin(manifest.kesta_backup, manifest.app, manifest.created));
  for (const SavedBook& book : manifest.books) TRY(writer.add_book(book));
  TRY(writer.finish(manifest.collections, manifest.series, manifest.settings));
  return text;
}

CoreResult<void> decode(JsonValue v, SavedFile& out) {
  return RecordReader("SavedFile")
      .required("path", out.path)
      .required("format", out.format)
      .required("protection", out.protection)
      .required("size", out.size)
      .required("sha256", out.sha256)
      .read(v);
}

CoreResult<void> decode(JsonValue v, SavedBook& out) {
  return RecordReader("SavedBook")
      .required("uuid", out.uuid)
      .required("added_at", out.added_at)
      .field("metadata", RecordReader::Presence::Required,
             [&out](JsonValue value) { return decode_metadata_date_optional(value, out.metadata); })
      .with_default("starred", out.starred)
      .with_default("status", out.status)
      .with_default("rating", out.rating)
      .with_default("position", out.position)
      .with_default("cover", out.cover)
      .required("files", out.files)
      .read(v);
}

CoreResult<void> decode(JsonValue v, SavedCollection& out) {
  return RecordReader("SavedCollection").required("name", out.name).required("books", out.books).read(v);
}

CoreResult<void> decode(JsonValue v, SeriesMark& out) {
  return RecordReader("SeriesMark")
      .required("name", out.name)
      .required("starred", out.starred)
      .required("status", out.status)
      .read(v);
}

CoreResult<void> decode(JsonValue v, Manifest& out) {
  // The first four keys must be present. A manifest without collections, series or settings still
  // reads, and kesta_backup is stored as a number without being compared to kBackupFormat here.
  return RecordReader("Manifest")
      .required("kesta_backup", out.kesta_backup)
      .required("app", out.app)
      .required("created", out.created)
      .required("books", out.books)
      .with_default("collections", out.collections)
      .with_default("series", out.series)
      .with_default("settings", out.settings)
      .read(v);
}

CoreResult<Manifest> manifest_from_value(const Json& value) { return decode_json_value<Manifest>(value); }

}  // namespace kesta
