// How much text a book's metadata may hold, and what happens where metadata enters the
// library. Limits no real book reaches keep a hostile or damaged source from filling
// every listing with megabytes (the page receives every book's metadata at each start):
// a package, a calibre library, a backup or a sync answer is cut to them, with a note
// where the import reports notes, and a command that would store more is refused with a
// sentence. Sizes are counted in UTF-8 bytes and texts are cut at a character boundary.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/metadata.h"

namespace kesta {

// A title, an author, a tag, an identifier, the series, the publisher and the language
// (and the publication date, which its own check keeps far shorter); also the name of
// a collection or a series mark.
inline constexpr std::size_t kMaxNameBytes = 4096;
inline constexpr std::size_t kMaxDescriptionBytes = 256 * 1024;
// Authors, tags and identifiers, each.
inline constexpr std::size_t kMaxListEntries = 1000;

// Every text of the record in the form the store keeps (kept_text).
void keep_metadata_characters(Metadata& metadata);

// For input from outside (a package, calibre, a backup, another device): characters
// kept, every text cut to its limit and every list to its first kMaxListEntries
// entries. Answers whether anything was cut.
bool cut_metadata_to_limits(Metadata& metadata);
// One text cut to a limit, its characters kept first.
std::string cut_text(std::string_view text, std::size_t limit);

// The note an import adds when it cut a book's metadata; `source` names the file.
std::string metadata_cut_note(std::string_view source);

// For commands: the first field past its limit answers its sentence ("Title must be at
// most 4096 bytes", "A book can have at most 1000 tags").
CoreResult<void> check_metadata_limits(const Metadata& metadata);
// The same for an edit of a stored book, judged by the fields it changes: a field left
// as stored passes, so a text stored longer than its limit (a library from before the
// limits) never blocks an edit of another field.
CoreResult<void> check_changed_metadata_limits(const Metadata& edited, const Metadata& stored);
// The same for a list of tags alone (a bulk edit).
CoreResult<void> check_tag_limits(const std::vector<std::string>& tags);
// A collection's name and a series mark's name.
CoreResult<void> check_collection_name_limit(std::string_view name);
CoreResult<void> check_series_name_limit(std::string_view name);

}  // namespace kesta
