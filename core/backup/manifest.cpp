#include "core/backup/manifest.h"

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

}  // namespace

CoreResult<std::string> write_backup_manifest(const Manifest& manifest) {
  Json root = Json::object();
  root["kesta_backup"] = manifest.kesta_backup;
  root["app"] = manifest.app;
  root["created"] = manifest.created;
  Json books = Json::array();
  for (const SavedBook& book : manifest.books) books.push_back(TRY(book_value(book)));
  root["books"] = std::move(books);
  Json collections = Json::array();
  for (const SavedCollection& collection : manifest.collections) {
    Json entry = Json::object();
    entry["name"] = collection.name;
    entry["books"] = collection.books;
    collections.push_back(std::move(entry));
  }
  root["collections"] = std::move(collections);
  Json series = Json::array();
  for (const SeriesMark& mark : manifest.series) {
    Json entry = Json::object();
    entry["name"] = mark.name;
    entry["starred"] = mark.starred;
    entry["status"] = std::string(to_text(mark.status));
    series.push_back(std::move(entry));
  }
  root["series"] = std::move(series);
  root["settings"] = sync::canonical_json(manifest.settings);
  try {
    return write_json_pretty(root);
  } catch (const std::exception& error) {
    return fail(CoreError::json(error.what()));
  }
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
