/*
 * Converts book metadata and reading positions between their C++ records and JSON text, and cleans
 * an edited record before it is stored. Writing appends straight to the caller's string, with no
 * JSON tree in between. Reading tries a quick scanner first and falls back on the strict record
 * readers, which decide what counts as an error. The writer and the strict reader name the ten
 * metadata fields in the same order, which matters because a record may also come as an array of
 * bare values. Cleaning works in place: characters first, then trimming, then the checks.
 */
#include "core/store/metadata.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "core/db/sqlite_error.h"
#include "core/json/json_decode.h"
#include "core/store/library.h"
#include "core/store/metadata_limits.h"
#include "core/store/older_metadata.h"
#include "core/store/stored_json_scan.h"
#include "core/text/date_prefix.h"
#include "core/text/unicode.h"
#include "core/text/xml_text.h"

namespace kesta {

namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out += std::string_view("null");
}

void append_text_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes in front of an item unless it is the first, so an empty list comes out as []
    // and two items as ["a","b"].
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

// The key goes in unescaped, so a quote or backslash in it would break the JSON.
void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // the keys are plain ASCII names
  out += "\":";
}

// Absent, empty and blank texts all end as nullopt. The result is a copy rather than the view,
// since clean_metadata assigns it back over the text the view points into.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Both metadata readers share this chain and differ only in how they treat a missing publication
// date. The order of the calls is the order of the values in the array form, so moving a field
// would misread such arrays; published must stay last because it is the one value an array may
// leave out.
CoreResult<void> read_metadata(JsonValue v, Metadata& out, RecordReader::Presence published) {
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
      .field("published", published, [&out](JsonValue value) { return decode(value, out.published); })
      .read(v);
}

}  // namespace

CoreResult<void> decode(JsonValue v, Metadata& out) { return read_metadata(v, out, RecordReader::Presence::Optional); }

CoreResult<void> decode_metadata_date_optional(JsonValue v, Metadata& out) {
  return read_metadata(v, out, RecordReader::Presence::WithDefault);
}

CoreResult<void> decode(JsonValue v, ReadingPosition& out) {
  return RecordReader("ReadingPosition")
      .required("chapter", out.chapter)
      .required("offset", out.offset)
      .required("progress", out.progress)
      .read(v);
}

void write_text_list_field(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  append_key(out, key);
  append_text_list(out, items);
}

// Each key is written with its quotes, colon and leading comma in one piece.
void append_metadata_json(std::string& out, const Metadata& metadata) {
  using namespace std::string_view_literals;
  out += R"({"title":)"sv;
  append_json_string(out, metadata.title);
  out += R"(,"authors":)"sv;
  append_text_list(out, metadata.authors);
  out += R"(,"language":)"sv;
  append_optional_text(out, metadata.language);
  out += R"(,"publisher":)"sv;
  append_optional_text(out, metadata.publisher);
  out += R"(,"description":)"sv;
  append_optional_text(out, metadata.description);
  out += R"(,"identifiers":)"sv;
  append_text_list(out, metadata.identifiers);
  out += R"(,"series":)"sv;
  append_optional_text(out, metadata.series);
  out += R"(,"series_index":)"sv;
  // An index that is NaN or infinite is written as null and is therefore read back as absent.
  if (metadata.series_index)
    append_json_double(out, *metadata.series_index);  // null when not finite
  else
    out += "null"sv;
  out += R"(,"tags":)"sv;
  append_text_list(out, metadata.tags);
  out += R"(,"published":)"sv;
  append_optional_text(out, metadata.published);
  out += '}';
}

CoreResult<std::string> metadata_json(const Metadata& metadata) {
  std::string out;
  out.reserve(256);
  append_metadata_json(out, metadata);
  return out;
}

CoreResult<Metadata> parse_metadata(std::string_view text) {
  // Listing reads every book's metadata; the quick reader takes the usual texts and
  // leaves everything else, errors included, to the strict one.
  if (auto quick = stored_json::scan_metadata(text)) return std::move(*quick);
  return decode_json_text<Metadata>(text);
}

void append_position_json(std::string& out, const ReadingPosition& position) {
  using namespace std::string_view_literals;
  out += R"({"chapter":)"sv;
  append_json_string(out, position.chapter);
  out += R"(,"offset":)"sv;
  // The largest 32-bit offset, 4294967295, has ten digits, so to_chars cannot run out of room. It
  // writes no terminating zero, hence the append up to the returned end pointer.
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, position.offset).ptr);
  out += R"(,"progress":)"sv;
  append_json_double(out, position.progress);
  out += '}';
}

std::string position_json(const ReadingPosition& position) {
  std::string out;
  append_position_json(out, position);
  return out;
}

std::optional<ReadingPosition> parse_stored_position(std::string_view text) {
  if (auto quick = stored_json::scan_position(text)) return quick;
  // The null that append_position_json writes for a NaN progress fails the required field here, so
  // such a position is lost on reading.
  auto position = decode_json_text<ReadingPosition>(text);
  if (!position.ok()) return std::nullopt;
  return std::move(position).value();
}

CoreResult<std::string> metadata_json_by_id(Library& library, std::int64_t book_id) {
  auto text = TRY(library.conn.query_value<std::string>("SELECT metadata FROM books WHERE id = ?1", book_id));
  if (!text) return fail(db::no_rows_error());
  return std::move(*text);
}

std::vector<std::string> clean_text_list(const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) {
    // Declared outside the if because trimmed may point into it for the rest of the loop body.
    std::optional<std::string> repaired;
    if (needs_keeping(item)) repaired = kept_text(item);
    std::string_view trimmed = trim(repaired ? std::string_view(*repaired) : std::string_view(item));
    if (trimmed.empty()) continue;
    // The lower-cased text serves only for comparison; the list keeps the spelling met first. For
    // example " Ann ", "ANN" and "Bo" give "Ann" and "Bo".
    if (!seen.insert(to_lower(trimmed)).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

// Changes the record as it goes, so after an error some fields are already cleaned and others are
// not. Identifiers only have their characters filtered: they are neither trimmed nor freed of
// repeats here.
CoreResult<void> clean_metadata(Metadata& metadata) {
  keep_metadata_characters(metadata);
  metadata.title = std::string(trim(metadata.title));
  if (metadata.title.empty()) return fail(CoreError::invalid("Title cannot be empty"));
  metadata.language = trimmed_or_absent(metadata.language);
  metadata.publisher = trimmed_or_absent(metadata.publisher);
  metadata.description = trimmed_or_absent(metadata.description);
  metadata.series = trimmed_or_absent(metadata.series);
  metadata.authors = clean_text_list(metadata.authors);
  metadata.tags = clean_text_list(metadata.tags);
  // The finite test is needed as well, because NaN < 0 is false. This runs before the index of a
  // book without a series is dropped, so -1 is refused even when there is no series, while 2 is
  // quietly removed by the next step.
  if (metadata.series_index && (!std::isfinite(*metadata.series_index) || *metadata.series_index < 0))
    return fail(CoreError::invalid("Series position must be a finite, non-negative number"));
  if (!metadata.series) metadata.series_index.reset();
  if (metadata.published) {
    std::string trimmed(trim(*metadata.published));
    if (trimmed.empty()) {
      metadata.published.reset();
    } else {
      std::optional<std::string> date = date_prefix(trimmed);
      // A date followed by anything else yields a prefix shorter than the text and is refused
      // rather than shortened: for "1965-08-01 x" a ten-character prefix is compared with twelve
      // characters.
      if (!date || date->size() < trimmed.size())
        return fail(CoreError::invalid("Publication date must look like 1965, 1965-08 or 1965-08-01"));
      metadata.published = std::move(trimmed);
    }
  }
  return {};
}

}  // namespace kesta
