/*
 * Turns a page's request into one edit over many books. The tag limits and the removal keys are
 * settled before the transaction opens, as they don't depend on a book. Inside it, each book's
 * metadata is read, its tags rewritten if needed, then its star, status and collection links set;
 * an error passed up by TRY leaves the lambda and undoes the books already done.
 */
#include "app/commands/library_bulk_edit.h"

#include <algorithm>

#include "core/db/transaction.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/collection_records.h"
#include "core/store/metadata.h"
#include "core/store/metadata_limits.h"
#include "core/text/unicode.h"

namespace kesta::app {

namespace {

CoreResult<void> check_collection(Library& library, std::int64_t id) {
  if (!TRY(collection_exists(library, id))) return fail(CoreError::not_found("collection " + std::to_string(id)));
  return {};
}

// Tags are compared for removal trimmed and fully lower-cased.
std::string tag_key(std::string_view tag) { return to_lower(trim(tag)); }

// Expects remove_keys already passed through tag_key. Removal comes before addition, so a tag in
// both lists stays: stored "War", "Sci-Fi" with " sci-fi " removed and "Sci-Fi" added gives "War",
// "Sci-Fi".
CoreResult<void> edit_tags(Library& library, std::int64_t id, std::string_view stored,
                           const std::vector<std::string>& remove_keys, const std::vector<std::string>& add_tags) {
  Metadata metadata = TRY(parse_metadata(stored));
  std::vector<std::string> tags;
  for (std::string& tag : metadata.tags) {
    std::string key = tag_key(tag);
    if (std::find(remove_keys.begin(), remove_keys.end(), key) == remove_keys.end()) tags.push_back(std::move(tag));
  }
  tags.insert(tags.end(), add_tags.begin(), add_tags.end());
  metadata.tags = clean_text_list(tags);
  // Checked again on the merged list: added tags that pass alone may exceed the limits together
  // with the book's own.
  TRY(check_tag_limits(metadata.tags));
  // The other fields go back as they were read: neither cleaned nor checked.
  std::string text = TRY(metadata_json(metadata));
  return set_stored_metadata(library, id, text);
}

}  // namespace

CoreResult<void> decode(JsonValue value, BulkEdit& out) {
  return RecordReader("BulkEdit")
      .with_default("starred", out.starred)
      .with_default("status", out.status)
      .with_default("add_tags", out.add_tags)
      .with_default("remove_tags", out.remove_tags)
      .with_default("add_to_collection", out.add_to_collection)
      .with_default("remove_from_collection", out.remove_from_collection)
      .read(value);
}

CoreResult<void> apply_bulk_edit(Library& library, const std::vector<std::int64_t>& ids, const BulkEdit& edit) {
  // Checked before any book: each added tag is compared with every tag of each book.
  TRY(check_tag_limits(edit.add_tags));
  std::vector<std::string> remove_keys;
  remove_keys.reserve(edit.remove_tags.size());
  for (const std::string& tag : edit.remove_tags) remove_keys.push_back(tag_key(tag));
  // When false, the stored metadata is never parsed, so a star or status edit doesn't depend on
  // it.
  bool tags_change = !edit.add_tags.empty() || !edit.remove_tags.empty();

  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    if (edit.add_to_collection) TRY(check_collection(library, *edit.add_to_collection));
    if (edit.remove_from_collection) TRY(check_collection(library, *edit.remove_from_collection));

    std::optional<std::string_view> status;
    if (edit.status) status = to_text(*edit.status);
    std::optional<std::int64_t> starred;
    // Unstarring gives 0, while an edit that leaves the star out stays nullopt.
    if (edit.starred) starred = *edit.starred ? 1 : 0;

    for (std::int64_t id : ids) {
      // Read even when no tags change, because it is also the check that the book exists.
      std::optional<std::string> stored = TRY(stored_metadata(library, id));
      if (!stored) return fail(book_not_found(id));
      if (tags_change) TRY(edit_tags(library, id, *stored, remove_keys, edit.add_tags));
      TRY(set_star_and_status(library, id, starred, status));
      if (edit.add_to_collection) TRY(add_book_to_collection(library, *edit.add_to_collection, id));
      // Runs after the add, so leaving wins if both name the same collection.
      if (edit.remove_from_collection) TRY(remove_book_from_collection(library, *edit.remove_from_collection, id));
    }
    return {};
  });
}

}  // namespace kesta::app
