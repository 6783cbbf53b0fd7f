/*
 * Changes single books rows, and writes cover files beside them. The small setters go straight to
 * an UPDATE, while the metadata edits read the book, change a copy in memory, clean it, check its
 * limits, serialise it and only then write. Those edits answer with the record they already hold
 * instead of reading it again. Because the read and the write are separate statements, the Library
 * lock has to span both.
 */
#include "core/store/book_edits.h"

#include <system_error>

#include "core/crypto/sha256.h"
#include "core/export/file_names.h"
#include "core/files/image_kind.h"
#include "core/files/inner_folder.h"
#include "core/files/read_file.h"
#include "core/files/replace_file.h"
#include "core/store/books_reader.h"
#include "core/store/filter.h"
#include "core/store/metadata.h"
#include "core/store/metadata_limits.h"
#include "core/store/stored_paths.h"
#include "core/text/ascii.h"

namespace kesta {

CoreError book_not_found(std::int64_t book_id) { return CoreError::not_found("book " + std::to_string(book_id)); }

CoreResult<void> update_rating(Library& library, std::int64_t book_id, std::optional<std::uint8_t> rating) {
  // An absent rating skips the range check and is bound as NULL, which clears the column.
  if (rating && (*rating < 1 || *rating > 5)) return fail(CoreError::invalid("Rating must be between 1 and 5"));
  std::int64_t changed = TRY(library.conn.execute("UPDATE books SET rating = ?1 WHERE id = ?2", rating, book_id));
  // SQLite counts matched rows even when the value stays the same, so zero means that the id
  // doesn't exist, not that the rating was already set.
  if (changed == 0) return fail(book_not_found(book_id));
  return {};
}

CoreResult<void> set_book_column(Library& library, std::int64_t book_id, BookColumn column, std::string_view value) {
  // One fixed statement per column: the column name never comes from outside.
  std::string_view sql;
  switch (column) {
    case BookColumn::starred:
      sql = "UPDATE books SET starred = ?1 WHERE id = ?2";
      break;
    case BookColumn::position:
      sql = "UPDATE books SET position = ?1 WHERE id = ?2";
      break;
    case BookColumn::status:
      sql = "UPDATE books SET status = ?1 WHERE id = ?2";
      break;
  }
  std::int64_t changed = TRY(library.conn.execute(sql, value, book_id));
  if (changed == 0) return fail(book_not_found(book_id));
  return {};
}

CoreResult<void> set_stored_metadata(Library& library, std::int64_t book_id, std::string_view metadata_json) {
  // The count of changed rows is dropped, so a caller that must report a missing book has to look
  // it up first, as the metadata edits here do.
  TRY(library.conn.execute_cached("UPDATE books SET metadata = ?1 WHERE id = ?2", metadata_json, book_id));
  return {};
}

CoreResult<void> set_star_and_status(Library& library, std::int64_t book_id, std::optional<std::int64_t> starred,
                                     std::optional<std::string_view> status) {
  // An absent argument is bound as NULL and COALESCE then keeps the column: starred 1 with no
  // status sets the star and leaves the status alone. NULL therefore can't be used to clear either
  // one.
  TRY(
      library.conn.execute_cached("UPDATE books SET starred = COALESCE(?1, starred), status = COALESCE(?2, status)\n"
                                  "                 WHERE id = ?3",
                                  starred, status, book_id));
  return {};
}

CoreResult<BookRecord> apply_metadata_patch(Library& library, std::int64_t book_id, const MetadataPatch& patch) {
  // Checked first: each added tag is compared with every tag the book holds.
  TRY(check_tag_limits(patch.add_tags));
  std::optional<BookRecord> found = TRY(book_by_id(library, book_id));
  if (!found) return fail(book_not_found(book_id));
  BookRecord book = std::move(*found);
  // Works on a copy, because the limit check below needs the stored metadata in book.metadata to
  // see which fields changed.
  Metadata metadata = book.metadata;
  if (patch.title) metadata.title = *patch.title;
  if (patch.authors) metadata.authors = *patch.authors;
  // The optional fields are assigned only when present, so an absent one means "keep" and can't
  // clear the stored value.
  if (patch.language) metadata.language = patch.language;
  if (patch.publisher) metadata.publisher = patch.publisher;
  if (patch.description) metadata.description = patch.description;
  if (patch.series) metadata.series = patch.series;
  if (patch.series_index) metadata.series_index = patch.series_index;
  if (patch.tags) metadata.tags = *patch.tags;
  if (patch.identifiers) metadata.identifiers = *patch.identifiers;
  if (patch.published) metadata.published = patch.published;
  // Runs after patch.tags has replaced the list, so additions join the new tags. Each is compared
  // with the growing list, which also removes repeats inside add_tags: "SciFi" plus "scifi",
  // "Space" and "space" gives "SciFi", "Space".
  for (const std::string& tag : patch.add_tags) {
    bool held = false;
    for (const std::string& existing : metadata.tags)
      if (equal_ignoring_ascii_case(existing, tag)) held = true;
    if (!held) metadata.tags.push_back(tag);
  }
  // Cleaning comes before the limit check so that the limits judge the text that will really be
  // stored.
  TRY(clean_metadata(metadata));
  TRY(check_changed_metadata_limits(metadata, book.metadata));
  std::string text = TRY(metadata_json(metadata));
  TRY(set_stored_metadata(library, book_id, text));
  book.metadata = std::move(metadata);
  return book;
}

CoreResult<void> decode(JsonValue value, MetadataPatch& out) {
  // The order of these calls is the order of the array form, so moving one would put values into
  // the wrong fields.
  return RecordReader("MetadataPatch")
      .optional("title", out.title)
      .optional("authors", out.authors)
      .optional("language", out.language)
      .optional("publisher", out.publisher)
      .optional("description", out.description)
      .optional("series", out.series)
      .optional("series_index", out.series_index)
      .optional("tags", out.tags)
      .with_default("identifiers", out.identifiers)
      .with_default("published", out.published)
      .with_default("add_tags", out.add_tags)
      .read(value);
}

CoreResult<void> decode(JsonValue value, BookDetails& out) {
  // The rating's range isn't checked here; store_book_details does that.
  return RecordReader("BookDetails")
      .required("metadata", out.metadata)
      .required("starred", out.starred)
      .required("status", out.status)
      .optional("rating", out.rating)
      .read(value);
}

CoreResult<BookRecord> store_book_details(Library& library, std::int64_t book_id, BookDetails details) {
  TRY(clean_metadata(details.metadata));
  std::optional<BookRecord> found = TRY(book_by_id(library, book_id));
  // Judged by what it changes in the stored book, or as a whole when there is none.
  TRY(found ? check_changed_metadata_limits(details.metadata, found->metadata)
            : check_metadata_limits(details.metadata));
  if (details.rating && (*details.rating < 1 || *details.rating > 5))
    return fail(CoreError::invalid("Rating must be between 1 and 5"));
  // Reported only after the metadata and rating checks, so a rating of 9 for a missing book fails
  // as an invalid rating, not as a book not found.
  if (!found) return fail(book_not_found(book_id));
  std::string text = TRY(metadata_json(details.metadata));
  // This replaces rather than patches: an absent rating writes NULL and removes the stored one.
  TRY(library.conn.execute("UPDATE books SET metadata = ?1, starred = ?2, status = ?3, rating = ?4 WHERE id = ?5", text,
                           std::int64_t{details.starred ? 1 : 0}, to_text(details.status), details.rating, book_id));
  BookRecord book = std::move(*found);
  book.metadata = std::move(details.metadata);
  book.starred = details.starred;
  book.status = details.status;
  book.rating = details.rating;
  return book;
}

CoreResult<BookRecord> set_book_series(Library& library, std::int64_t book_id, std::optional<std::string> series,
                                       std::optional<double> position) {
  std::optional<BookRecord> found = TRY(book_by_id(library, book_id));
  if (!found) return fail(book_not_found(book_id));
  BookRecord book = std::move(*found);
  // Both fields are overwritten even when absent, which is how a series is cleared.
  book.metadata.series = std::move(series);
  book.metadata.series_index = position;
  TRY(clean_metadata(book.metadata));
  // Tested after cleaning, which may have changed the series. Only the name's limit is checked, so
  // other stored fields that exceed theirs don't block a series edit.
  if (book.metadata.series) TRY(check_series_name_limit(*book.metadata.series));
  std::string text = TRY(metadata_json(book.metadata));
  TRY(set_stored_metadata(library, book_id, text));
  return book;
}

namespace {

std::string_view without_dots(std::string_view extension) {
  // For an empty or all-dots extension the search returns npos; the min turns that into the size,
  // so substr gives an empty view instead of throwing. ".jpg" becomes "jpg".
  return extension.substr(std::min(extension.find_first_not_of('.'), extension.size()));
}

// `checked` says whether the bytes must pass check_cover_image first.
CoreResult<std::optional<BookRecord>> write_cover(Library& library, std::int64_t book_id, std::string_view bytes,
                                                  std::string_view extension, bool checked) {
  std::optional<BookRecord> book = TRY(book_by_id(library, book_id));
  if (!book) return fail(book_not_found(book_id));
  // Comes after the lookup, so a missing book is an error even in a library without a folder.
  if (!library.folder) return std::optional<BookRecord>();
  if (bytes.empty()) return fail(CoreError::invalid("Cover image is empty"));
  if (checked) TRY(check_cover_image(bytes, without_dots(extension)));

  std::string_view bare = without_dots(extension);
  std::string chosen = short_extension("cover." + std::string(bare));
  // One spelling for both, so the same bytes sent as "jpeg" and as "jpg" get the same file name.
  if (chosen == "jpeg") chosen = "jpg";
  std::string name = book->uuid + "-" + sha256_hex(bytes).substr(0, 12) + "." + chosen;
  std::filesystem::path path = *library.folder / "covers" / name;

  std::error_code error;
  const bool folder_made = TRY(make_inner_folder(*library.folder, "covers"));
  // An existing file under this name is taken to hold the same image, since the name carries the
  // content's hash. The error_code overload doesn't throw; a failed test reads as "not there" and
  // the file is written.
  if (!std::filesystem::is_regular_file(path, error)) TRY(write_named_file(path, bytes, folder_made));
  std::string stored = relative_stored_path(library.folder, path);
  // Follows the file write, so the row never names a cover that is still to be written. The path
  // is stored in its relative form, and the answer gets the full one.
  TRY(library.conn.execute("UPDATE books SET cover_path = ?1 WHERE id = ?2", stored, book_id));
  // The row now names the new cover: the answer is the book as read above with that
  // path, so a failing second read can never report a stored cover as not saved.
  book->cover_path = full_path(library.folder, stored);
  return book;
}

}  // namespace

CoreResult<std::optional<BookRecord>> store_cover(Library& library, std::int64_t book_id, std::string_view bytes,
                                                  std::string_view extension) {
  return write_cover(library, book_id, bytes, extension, true);
}

CoreResult<std::optional<BookRecord>> store_cover_from_file(Library& library, std::int64_t book_id,
                                                            const std::filesystem::path& image) {
  std::string bytes =
      TRY(read_whole_file(image, kMaxCoverFileBytes, CoreError::invalid("the cover is larger than 64 MiB")));
  // The image is read in full before the book is looked up, so an unreadable file is reported
  // ahead of a missing book. Passing false skips check_cover_image, but write_cover still refuses
  // empty bytes.
  return write_cover(library, book_id, bytes, short_extension(image.string()), false);
}

}  // namespace kesta
