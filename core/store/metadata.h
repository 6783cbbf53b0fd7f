// Book metadata and the reading position: the records, their stored JSON forms (the
// metadata and position columns of books), the strict reader of stored metadata, and
// clean_metadata, the checks an edited record passes before the store accepts it.
// Pure functions apart from metadata_json_by_id (Library lock held); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/json/json.h"
#include "core/json/json_decode.h"

namespace kesta {

struct Library;

// The ten metadata fields of a book, in the key order of their JSON form.
struct Metadata {
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::string> language;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::vector<std::string> identifiers;
  std::optional<std::string> series;
  std::optional<double> series_index;
  std::vector<std::string> tags;
  std::optional<std::string> published;  // 1965, 1965-08 or 1965-08-01 once cleaned

  bool operator==(const Metadata&) const = default;
};

// Where the reader stands in a book, as the page reports it.
struct ReadingPosition {
  std::string chapter;
  std::uint32_t offset = 0;
  double progress = 0;  // 0 to 1, not checked by the store

  bool operator==(const ReadingPosition&) const = default;
};

// The strict record readers behind parse_metadata and parse_stored_position, for
// records that hold a Metadata or a ReadingPosition.
CoreResult<void> decode(JsonValue v, Metadata& out);
CoreResult<void> decode(JsonValue v, ReadingPosition& out);

// The compact JSON object with all ten keys in order; absent values and a series
// index that is not finite are null. Also the metadata object the page receives.
void append_metadata_json(std::string& out, const Metadata& metadata);
// Appends "key":[…] for a list of texts; the caller writes the separating commas.
void write_text_list_field(std::string& out, std::string_view key, const std::vector<std::string>& items);
// The stored text of the metadata column.
CoreResult<std::string> metadata_json(const Metadata& metadata);

// Reads a stored metadata text strictly: an object (or an array of the ten values),
// title, authors, identifiers and tags required, optional fields null or missing,
// unknown keys skipped, a repeated key refused. Errors are Json errors with the
// place where they were found.
CoreResult<Metadata> parse_metadata(std::string_view text);

// {"chapter":…,"offset":…,"progress":…}; a progress that is not finite is null.
void append_position_json(std::string& out, const ReadingPosition& position);
std::string position_json(const ReadingPosition& position);
// Reads a stored position; anything unreadable (a null progress included) is no
// position, without an error.
std::optional<ReadingPosition> parse_stored_position(std::string_view text);

// "SELECT metadata FROM books WHERE id = ?1", unparsed. No such book: the database
// error "Query returned no rows".
CoreResult<std::string> metadata_json_by_id(Library& library, std::int64_t book_id);

// Keeps only the characters the store keeps (kept_text), trims, drops empty optional
// texts and repeated names, and checks title, series position and publication date;
// the first failing rule answers its sentence. The size limits are checked apart
// (check_metadata_limits), by the commands that store what they are sent.
CoreResult<void> clean_metadata(Metadata& metadata);
// Entries with their characters kept and trimmed, empty ones dropped, and each name only in its first written form
// (compared after Unicode lower-casing).
std::vector<std::string> clean_text_list(const std::vector<std::string>& items);

}  // namespace kesta
