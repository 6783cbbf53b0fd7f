/*
 * Applies the size limits on metadata in two ways: a record from outside is shortened to fit,
 * while a command gets an error sentence for the first field past its limit. Small overloads for a
 * text, an optional text and a list do the work, so the functions for whole records come down to
 * one call per field. When shortening, characters are filtered before sizes are measured, so the
 * limit applies to the text as it will be stored. A value exactly at its limit passes.
 */
#include "core/store/metadata_limits.h"

#include <fmt/format.h>

#include <optional>

#include "core/text/utf8.h"
#include "core/text/xml_text.h"

namespace kesta {

namespace {

void keep(std::string& text) {
  // The test comes first so that a text with nothing to change is neither copied nor reassigned.
  if (needs_keeping(text)) text = kept_text(text);
}
void keep(std::optional<std::string>& text) {
  if (text) keep(*text);
}
void keep(std::vector<std::string>& items) {
  for (std::string& item : items) keep(item);
}

bool cut(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  // Only the length of the prefix is used, to shorten the string in place. If a two-byte character
  // starts at the last byte allowed by a limit of 4096, the text ends up 4095 bytes long.
  text.resize(utf8_prefix(text, limit).size());
  return true;
}
bool cut(std::optional<std::string>& text, std::size_t limit) { return text && cut(*text, limit); }
// The list shortened first, so that a million entries are not all looked at.
bool cut(std::vector<std::string>& items) {
  bool changed = false;
  if (items.size() > kMaxListEntries) {
    items.resize(kMaxListEntries);
    changed = true;
  }
  for (std::string& item : items) {
    // Filtering happens here and not in cut_metadata_to_limits, so entries beyond the list limit
    // are never filtered. It does not count as a change: the answer reports cuts alone.
    keep(item);
    changed |= cut(item, kMaxNameBytes);
  }
  return changed;
}

bool longer(const std::optional<std::string>& text, std::size_t limit) { return text && text->size() > limit; }
bool any_longer(const std::vector<std::string>& items) {
  for (const std::string& item : items)
    if (item.size() > kMaxNameBytes) return true;
  return false;
}

CoreResult<void> refuse(std::string sentence) { return fail(CoreError::invalid(std::move(sentence))); }

}  // namespace

void keep_metadata_characters(Metadata& m) {
  keep(m.title);
  keep(m.authors);
  keep(m.language);
  keep(m.publisher);
  keep(m.description);
  keep(m.identifiers);
  keep(m.series);
  keep(m.tags);
  keep(m.published);
}

bool cut_metadata_to_limits(Metadata& m) {
  keep(m.title);
  keep(m.language);
  keep(m.publisher);
  keep(m.description);
  keep(m.series);
  keep(m.published);
  bool changed = cut(m.title, kMaxNameBytes);
  // The |= operator evaluates its right side even when changed is already true; a short-circuiting
  // || would leave the later fields uncut.
  changed |= cut(m.authors);
  changed |= cut(m.language, kMaxNameBytes);
  changed |= cut(m.publisher, kMaxNameBytes);
  changed |= cut(m.description, kMaxDescriptionBytes);
  changed |= cut(m.identifiers);
  changed |= cut(m.series, kMaxNameBytes);
  changed |= cut(m.tags);
  changed |= cut(m.published, kMaxNameBytes);
  return changed;
}

std::string cut_text(std::string_view text, std::size_t limit) {
  // With no characters to filter, just the prefix is copied, however long the source is.
  if (!needs_keeping(text)) return std::string(utf8_prefix(text, limit));
  std::string out = kept_text(text);
  cut(out, limit);
  return out;
}

std::string metadata_cut_note(std::string_view source) {
  return fmt::format("{}: some of its metadata was longer than Kesta keeps and was cut", source);
}

// Each sentence is written out whole: the page translates them by their exact text.
CoreResult<void> check_metadata_limits(const Metadata& m) {
  if (m.title.size() > kMaxNameBytes) return refuse(fmt::format("Title must be at most {} bytes", kMaxNameBytes));
  if (m.authors.size() > kMaxListEntries)
    return refuse(fmt::format("A book can have at most {} authors", kMaxListEntries));
  if (any_longer(m.authors)) return refuse(fmt::format("Each author must be at most {} bytes", kMaxNameBytes));
  // The shared check is called for its sentence, so an overlong series reads the same here as for
  // a series mark. It is sure to fail at this point, since the length was just tested against the
  // same limit.
  if (longer(m.series, kMaxNameBytes)) return check_series_name_limit(*m.series);
  if (longer(m.publisher, kMaxNameBytes))
    return refuse(fmt::format("Publisher must be at most {} bytes", kMaxNameBytes));
  if (longer(m.language, kMaxNameBytes)) return refuse(fmt::format("Language must be at most {} bytes", kMaxNameBytes));
  if (longer(m.description, kMaxDescriptionBytes))
    return refuse(fmt::format("Description must be at most {} bytes", kMaxDescriptionBytes));
  TRY(check_tag_limits(m.tags));
  if (m.identifiers.size() > kMaxListEntries)
    return refuse(fmt::format("A book can have at most {} identifiers", kMaxListEntries));
  if (any_longer(m.identifiers)) return refuse(fmt::format("Each identifier must be at most {} bytes", kMaxNameBytes));
  // A publication date passed its own check (at most ten characters) in clean_metadata.
  return {};
}

CoreResult<void> check_changed_metadata_limits(const Metadata& edited, const Metadata& stored) {
  // Only the changed fields are copied into the record that is checked.
  Metadata changed;
  // Fields left as stored keep their empty defaults in changed, and those pass all the limits. If
  // a stored title has 5000 bytes and only the tags are edited, the title is not checked. Lists
  // are compared whole, so changing one author puts the old authors in that list under the check
  // too. The series index and the date are not copied because check_metadata_limits does not look
  // at them.
  if (edited.title != stored.title) changed.title = edited.title;
  if (edited.authors != stored.authors) changed.authors = edited.authors;
  if (edited.language != stored.language) changed.language = edited.language;
  if (edited.publisher != stored.publisher) changed.publisher = edited.publisher;
  if (edited.description != stored.description) changed.description = edited.description;
  if (edited.identifiers != stored.identifiers) changed.identifiers = edited.identifiers;
  if (edited.series != stored.series) changed.series = edited.series;
  if (edited.tags != stored.tags) changed.tags = edited.tags;
  return check_metadata_limits(changed);
}

CoreResult<void> check_tag_limits(const std::vector<std::string>& tags) {
  if (tags.size() > kMaxListEntries) return refuse(fmt::format("A book can have at most {} tags", kMaxListEntries));
  if (any_longer(tags)) return refuse(fmt::format("Each tag must be at most {} bytes", kMaxNameBytes));
  return {};
}

CoreResult<void> check_collection_name_limit(std::string_view name) {
  if (name.size() > kMaxNameBytes)
    return refuse(fmt::format("Collection name must be at most {} bytes", kMaxNameBytes));
  return {};
}

CoreResult<void> check_series_name_limit(std::string_view name) {
  if (name.size() > kMaxNameBytes) return refuse(fmt::format("Series name must be at most {} bytes", kMaxNameBytes));
  return {};
}

}  // namespace kesta
