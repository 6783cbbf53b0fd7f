// Changes to one book after its import: rating, star, reading status and position, metadata
// patches, and new cover images. Each is one statement (store_cover: one file and one
// statement) without a transaction of its own, and none writes the sync tables.
// Called with the Library lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"
#include "core/json/json_decode.h"
#include "core/store/book_record.h"
#include "core/store/library.h"

namespace kesta {

// "not found: book {id}"
CoreError book_not_found(std::int64_t book_id);

// Sets the rating (1 to 5) or clears it; other values are refused before anything runs.
CoreResult<void> update_rating(Library& library, std::int64_t book_id, std::optional<std::uint8_t> rating);

// The columns of books that are written as one text value.
enum class BookColumn {
  starred,   // "1" or "0"; the column's integer affinity stores the number
  position,  // the ReadingPosition JSON text
  status,    // a ReadingStatus as to_text writes it
};
CoreResult<void> set_book_column(Library& library, std::int64_t book_id, BookColumn column, std::string_view value);

// Writes the metadata column as given (no cleaning, no check); a missing book changes
// nothing.
CoreResult<void> set_stored_metadata(Library& library, std::int64_t book_id, std::string_view metadata_json);
// Sets the star (1 or 0) and the status text where given and keeps the others.
CoreResult<void> set_star_and_status(Library& library, std::int64_t book_id, std::optional<std::int64_t> starred,
                                     std::optional<std::string_view> status);

// Some metadata fields of a book: a field that is present replaces the stored one;
// add_tags are appended unless the tags already hold them (ignoring ASCII case).
struct MetadataPatch {
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> language;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> identifiers;
  std::optional<std::string> series;
  std::optional<double> series_index;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> published;
  std::vector<std::string> add_tags;
};

// The command argument form: an object whose keys may all be left out (null meaning
// "not given" for the ten fields; add_tags, when present, must be an array), or an array
// of the fields in the order title, authors, language, publisher, description, series,
// series_index, tags, identifiers, published, add_tags, the last three optional.
CoreResult<void> decode(JsonValue value, MetadataPatch& out);

// Applies the patch, cleans and checks the result (clean_metadata, and the size limits
// of the fields it changes) and stores it.
// Answers the book with its new metadata; nothing is written when it is refused.
CoreResult<BookRecord> apply_metadata_patch(Library& library, std::int64_t book_id, const MetadataPatch& patch);

// A book's whole metadata with its star, reading status and rating, as the book editor
// and the page's one-field edits send them.
struct BookDetails {
  Metadata metadata;
  bool starred = false;
  ReadingStatus status = ReadingStatus::none;
  std::optional<std::uint8_t> rating;  // 1 to 5 when given; checked here
};

// An object with metadata, starred and status required and rating optional (null or
// absent: none; a whole number 0 to 255, checked later), or an array of the four.
CoreResult<void> decode(JsonValue value, BookDetails& out);

// Cleans and checks the metadata, then the rating, and writes the four columns in one
// statement. The size limits judge the fields that differ from the stored book's (all
// of them for a missing book: a bad edit is refused even then). Answers the book as read before the write with the new values in place.
CoreResult<BookRecord> store_book_details(Library& library, std::int64_t book_id, BookDetails details);

// Sets the series and the position in it (either absent to clear it), cleans and checks
// the whole metadata and stores it. A position without a series is dropped.
CoreResult<BookRecord> set_book_series(Library& library, std::int64_t book_id, std::optional<std::string> series,
                                       std::optional<double> position);

// Checks the bytes (check_cover_image: an image of the kind the extension names, at
// most kMaxCoverBytes), then stores the image as
// covers/{uuid}-{first 12 hex digits of its SHA-256}.{extension}
// and points the book at it. The name follows the content, so a new image never
// overwrites an older one and the same image stored twice is written once. The file is
// written beside its final name and renamed into place, so an interrupted write never
// leaves a cut image under a name that later calls would trust. Answers the book with
// its new cover path (once the row is updated the answer no longer depends on another
// read), or none for a library without a folder (nothing written).
CoreResult<std::optional<BookRecord>> store_cover(Library& library, std::int64_t book_id, std::string_view bytes,
                                                  std::string_view extension);
// The largest cover image file taken in: a cover is a picture of a few hundred KB, and one
// larger than this is no cover worth holding in memory.
inline constexpr std::uint64_t kMaxCoverFileBytes = 64ull * 1024 * 1024;
// The same from an image file of calibre's library, its extension taken from its name;
// only an empty file is refused, as calibre keeps its own covers. A file larger than
// kMaxCoverFileBytes fails with Invalid "the cover is larger than 64 MiB".
CoreResult<std::optional<BookRecord>> store_cover_from_file(Library& library, std::int64_t book_id,
                                                            const std::filesystem::path& image);

}  // namespace kesta
