#include "core/backup/manifest.h"

#include "core/sync/sync_log.h"

namespace kesta {

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json position_value(const ReadingPosition& position) {
  Json value = Json::object();
  value["chapter"] = position.chapter;
  value["offset"] = position.offset;
  value["progress"] = position.progress;
  return value;
}

Json metadata_value(const Metadata& metadata) {
  Json value = Json::object();
  value["title"] = metadata.title;
  value["authors"] = metadata.authors;
  value["language"] = optional_text(metadata.language);
  value["publisher"] = optional_text(metadata.publisher);
  value["description"] = optional_text(metadata.description);
  value["identifiers"] = metadata.identifiers;
  value["series"] = optional_text(metadata.series);
  value["series_index"] = metadata.series_index ? Json(*metadata.series_index) : Json(nullptr);
  value["tags"] = metadata.tags;
  value["published"] = optional_text(metadata.published);
  return value;
}

Json book_value(const SavedBook& book) {
  Json value = Json::object();
  value["uuid"] = book.uuid;
  value["added_at"] = book.added_at;
  value["metadata"] = metadata_value(book.metadata);
  value["starred"] = book.starred;
  value["status"] = std::string(to_text(book.status));
  value["rating"] = book.rating ? Json(*book.rating) : Json(nullptr);
  value["position"] = book.position ? position_value(*book.position) : Json(nullptr);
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

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Containers open at the end of the line, each member on its own line, the closing
// bracket back at the opening line's depth; scalars in the compact form.
void write_pretty(const Json& value, std::string& out, int depth) {
  if ((value.is_object() || value.is_array()) && !value.empty()) {
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    std::size_t left = value.size();
    for (auto it = value.begin(); it != value.end(); ++it) {
      indent(out, depth + 1);
      if (object) {
        append_json_string(out, it.key());
        out += ": ";
      }
      write_pretty(it.value(), out, depth + 1);
      out += --left > 0 ? ",\n" : "\n";
    }
    indent(out, depth);
    out += object ? '}' : ']';
    return;
  }
  write_json(value, out);
}

}  // namespace

CoreResult<std::string> write_backup_manifest(const Manifest& manifest) {
  Json root = Json::object();
  root["kesta_backup"] = manifest.kesta_backup;
  root["app"] = manifest.app;
  root["created"] = manifest.created;
  Json books = Json::array();
  for (const SavedBook& book : manifest.books) books.push_back(book_value(book));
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
  std::string out;
  try {
    write_pretty(root, out, 0);
  } catch (const std::exception& error) {
    return fail(CoreError::json(error.what()));
  }
  return out;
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

namespace {

// A manifest's metadata: the store's record, except that the array form may leave out
// the last value (the publication date), as older manifests do.
CoreResult<void> decode_saved_metadata(JsonValue v, Metadata& out) {
  return RecordReader("Metadata")
      .required("title", out.title)
      .required("authors", out.authors)
      .optional("language", out.language)
      .optional("publisher", out.publisher)
      .optional("description", out.description)
      .required("identifiers", out.identifiers)
      .optional("series", out.series)
      .optional("series_index", out.series_index)
      .required("tags", out.tags)
      .with_default("published", out.published)
      .read(v);
}

}  // namespace

CoreResult<void> decode(JsonValue v, SavedBook& out) {
  return RecordReader("SavedBook")
      .required("uuid", out.uuid)
      .required("added_at", out.added_at)
      .field("metadata", RecordReader::Presence::Required,
             [&out](JsonValue value) { return decode_saved_metadata(value, out.metadata); })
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
