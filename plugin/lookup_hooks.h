// Metadata and cover lookup through the calibre bridge: what the program sends with the
// hooks "metadata.identify" and "cover.download", how it reads their replies, and how a
// raw candidate becomes library metadata the book editor can take over. Also the rules
// that turn a book's stored identifiers into the query's (query_identifier,
// normalize_isbn).
//
// The readers are strict and quote their faults in the JSON decoder's words (a null is
// "unit value"); a reply that does not fit fails the whole lookup, while a candidate
// that cannot become metadata is only dropped. Pure functions except the two lookups,
// which run the plug-in (blocking; run them on the blocking pool). Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/core_error.h"
#include "core/json/json.h"
#include "core/json/json_decode.h"
#include "core/store/metadata.h"
#include "plugin/cover_image.h"
#include "plugin/loaded_plugin.h"
#include "plugin/plugin_error.h"

namespace kesta::plugin {

inline constexpr const char* kCoverHook = "cover.download";
inline constexpr const char* kIdentifyHook = "metadata.identify";
// The limit the plug-in is asked to keep for its own searching, in seconds; the run
// itself is bounded by the plug-in's time-out.
inline constexpr int kLookupTimeoutForPlugin = 30;

// What to look up: a title, authors, and identifiers by scheme (one value each).
struct LookupQuery {
  std::optional<std::string> title;
  std::vector<std::string> authors;
  std::map<std::string, std::string> identifiers;

  bool operator==(const LookupQuery&) const = default;
};

// From the page: "title" (text, null or absent), "authors" and "identifiers" (an
// object of texts) required; or an array of the three.
CoreResult<void> decode(JsonValue v, LookupQuery& out);
// {"title":…,"authors":[…],"identifiers":{…}}
void append_lookup_query_json(std::string& out, const LookupQuery& query);

// The payload of both hooks: {"authors":[…],"identifiers":{…},"timeout":30,"title":…}.
Json hook_query_value(const LookupQuery& query);

// One candidate as the plug-in sends it.
struct RawCandidate {
  std::string source;
  std::optional<std::string> title;
  std::vector<std::string> authors;
  std::optional<std::string> publisher;
  std::optional<std::string> published;
  std::optional<std::string> series;
  std::optional<double> series_index;
  std::map<std::string, Json> identifiers;  // values of any JSON type
  std::vector<std::string> languages;
  std::vector<std::string> tags;
  std::optional<std::string> comments_html;
};
CoreResult<void> decode(JsonValue v, RawCandidate& out);

// One match the page can show and take over.
struct MetadataCandidate {
  std::string source;
  Metadata metadata;  // cleaned
  LookupQuery cover_query;
};

// `data` of a successful "cover.download": {"cover": CoverImage or null} (no key: no
// cover) or [cover]. Errors are the decoder's Json errors, without places.
CoreResult<std::optional<CoverImage>> read_cover_reply(const Json& data);
// `data` of a successful "metadata.identify": {"candidates": [RawCandidate…]} or [[…]].
CoreResult<std::vector<RawCandidate>> read_candidates_reply(const Json& data);

// The candidate as library metadata, or nothing when it has no usable title or its
// metadata is refused even without series position and date.
std::optional<MetadataCandidate> candidate_from_raw(const RawCandidate& raw);

// Blanks and hyphens removed; then ten characters (nine digits and a digit or X) or
// thirteen digits, upper-cased. The check digit is not verified.
std::optional<std::string> normalize_isbn(std::string_view text);

// One stored identifier ("isbn:978-…", "urn:isbn:…", a bare ISBN, "DOI : 10.1/x") as
// the query's (scheme, value), or nothing for one the lookup cannot use.
std::optional<std::pair<std::string, std::string>> query_identifier(std::string_view stored);

// The query for a book: its trimmed title (none when empty), its authors, and its usable
// identifiers, the first of each scheme winning.
LookupQuery lookup_query_from_metadata(const Metadata& metadata);

// The lookups themselves: the hook run and its reply read. A cover whose format is not
// one the page can show as an image (jpeg, jpg, png, gif, webp) is refused here.
Result<std::optional<CoverImage>, PluginError> download_cover(const LoadedPlugin& plugin, const LookupQuery& query);
Result<std::vector<MetadataCandidate>, PluginError> identify_metadata(const LoadedPlugin& plugin,
                                                                      const LookupQuery& query);

}  // namespace kesta::plugin
