/*
 * Carries a lookup from a book's metadata to the plug-in and back. lookup_query_from_metadata
 * reduces stored identifiers to one usable value per scheme, hook_query_value shapes the payload,
 * and run_lookup_hook runs the hook and turns a refusal into an error. The reply's data is then
 * decoded strictly: a cover passes a format check, while raw candidates are converted one by one
 * and dropped singly when they cannot become metadata. Each resulting candidate carries a query of
 * its own, ready for a later download_cover. No state is kept between calls.
 */
#include "plugin/lookup_hooks.h"

#include <algorithm>
#include <array>

#include "core/text/ascii.h"
#include "core/text/date_prefix.h"
#include "core/text/html_to_text.h"
#include "core/text/unicode.h"
#include "plugin/hook_runner.h"

namespace kesta::plugin {

namespace {

// An object read member by member into a map; anything else is the wrong type.
template <class Value, class ReadValue>
CoreResult<void> decode_map(JsonValue v, std::map<std::string, Value>& out, ReadValue read_value) {
  if (!v->is_object()) return fail(v.invalid_type("a map"));
  // Filled aside and moved over at the end, so a value that fails to read leaves out as it was. A
  // key met twice keeps its later value.
  std::map<std::string, Value> items;
  for (std::size_t i = 0; i < v.size(); ++i) {
    Value value{};
    auto result = read_value(v.member_value(i), value);
    if (!result.ok()) return result;
    items[v.member_key(i)] = std::move(value);
  }
  out = std::move(items);
  return {};
}

// A map's value of any JSON type, copied.
CoreResult<void> decode_any(JsonValue v, Json& out) { return decode(v, out); }
CoreResult<void> decode_text(JsonValue v, std::string& out) { return decode(v, out); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(trim(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// The image formats the page shows through a data address.
bool is_shown_cover_format(std::string_view format) {
  static constexpr std::array<std::string_view, 5> kShown = {"jpeg", "jpg", "png", "gif", "webp"};
  for (std::string_view shown : kShown)
    if (equal_ignoring_ascii_case(format, shown)) return true;
  return false;
}

// Runs the hook and applies the callers' rule for ok false.
Result<Json, PluginError> run_lookup_hook(const LoadedPlugin& plugin, Capability capability, const char* hook,
                                          const LookupQuery& query) {
  // Two kinds of failure leave here as one: a run that broke down, passed on by TRY, and a run
  // that worked but answered ok false. Callers therefore only see data from a reply with ok true.
  PluginOutput output = TRY(run_plugin_hook(plugin, capability, {hook, hook_query_value(query)}));
  if (!output.ok) return fail(refused_by_plugin(output, hook));
  return std::move(output.data);
}

}  // namespace

CoreResult<void> decode(JsonValue v, LookupQuery& out) {
  // The array form has no names, so the order of these calls decides which element fills which
  // member.
  return RecordReader("LookupQuery")
      .optional("title", out.title)
      .required("authors", out.authors)
      .field("identifiers", RecordReader::Presence::Required,
             [&out](JsonValue value) { return decode_map(value, out.identifiers, decode_text); })
      .read(v);
}

// Writes the form that decode above reads back. Unlike hook_query_value it puts the title first
// and has no timeout, so the two are not interchangeable.
void append_lookup_query_json(std::string& out, const LookupQuery& query) {
  out += "{\"title\":";
  if (query.title) {
    append_json_string(out, *query.title);
  } else {
    out += "null";
  }
  out += ',';
  write_text_list_field(out, "authors", query.authors);
  out += ",\"identifiers\":{";
  bool first = true;
  for (const auto& [scheme, value] : query.identifiers) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, scheme);
    out += ':';
    append_json_string(out, value);
  }
  out += "}}";
}

Json hook_query_value(const LookupQuery& query) {
  // Built in the byte order of the keys, which is how the request writes every object.
  Json payload = Json::object();
  payload["authors"] = query.authors;
  Json identifiers = Json::object();
  for (const auto& [scheme, value] : query.identifiers) identifiers[scheme] = value;
  payload["identifiers"] = std::move(identifiers);
  payload["timeout"] = kLookupTimeoutForPlugin;
  // The key is sent even without a title, as null, so the payload has the same four members for
  // every query.
  payload["title"] = query.title ? Json(*query.title) : Json(nullptr);
  return payload;
}

CoreResult<void> decode(JsonValue v, RawCandidate& out) {
  using Presence = RecordReader::Presence;
  // Only source must be there; missing lists and identifiers stay empty. Identifier values are
  // taken as any JSON here because a number or null among them would otherwise fail the whole
  // reply; candidate_from_raw sorts them out.
  return RecordReader("RawCandidate")
      .required("source", out.source)
      .optional("title", out.title)
      .with_default("authors", out.authors)
      .optional("publisher", out.publisher)
      .optional("published", out.published)
      .optional("series", out.series)
      .optional("series_index", out.series_index)
      .field("identifiers", Presence::WithDefault,
             [&out](JsonValue value) { return decode_map(value, out.identifiers, decode_any); })
      .with_default("languages", out.languages)
      .with_default("tags", out.tags)
      .optional("comments_html", out.comments_html)
      .read(v);
}

CoreResult<std::optional<CoverImage>> read_cover_reply(const Json& data) {
  std::optional<CoverImage> cover;
  // A missing key and a null both leave cover empty, which is a successful answer: the plug-in
  // found no cover.
  TRY(RecordReader("Reply").optional("cover", cover).read(JsonValue(data, nullptr, NullWording::UnitValue)));
  return cover;
}

CoreResult<std::vector<RawCandidate>> read_candidates_reply(const Json& data) {
  std::vector<RawCandidate> candidates;
  // Unlike the cover, this key is required: a plug-in that found nothing has to send an empty
  // list.
  TRY(RecordReader("Reply").required("candidates", candidates).read(JsonValue(data, nullptr, NullWording::UnitValue)));
  return candidates;
}

std::optional<MetadataCandidate> candidate_from_raw(const RawCandidate& raw) {
  std::optional<std::string> title = trimmed_or_none(raw.title);
  if (!title) return std::nullopt;

  // Usable identifiers: null and blank values skipped, other non-texts as compact JSON.
  std::map<std::string, std::string> identifiers;
  for (const auto& [name, value] : raw.identifiers) {
    // Null has to be skipped before the conversion, since write_json would make it the text
    // "null", which is not blank. A number 42 becomes "42"; a text is kept with its outer blanks,
    // which are only ignored for the blank test.
    if (value.is_null()) continue;
    std::string text = value.is_string() ? value.get<std::string>() : write_json(value);
    if (is_blank(text)) continue;
    identifiers[name] = std::move(text);
  }

  Metadata metadata;
  metadata.title = *title;
  metadata.authors = raw.authors;
  // The metadata holds one language, so the first one sent wins and the others are dropped.
  if (!raw.languages.empty()) metadata.language = raw.languages.front();
  metadata.publisher = trimmed_or_none(raw.publisher);
  if (raw.comments_html) {
    std::string description = html_to_text(*raw.comments_html);
    if (!description.empty()) metadata.description = std::move(description);
  }
  // Joined as "isbn:9783161484100", the form query_identifier splits again when the saved book is
  // looked up later. The map gives them in ascending order of name.
  for (const auto& [name, value] : identifiers) metadata.identifiers.push_back(name + ":" + value);
  metadata.series = trimmed_or_none(raw.series);
  // A position means nothing without a series, so it is left out when the series is missing or
  // blank.
  if (raw.series_index && metadata.series) metadata.series_index = raw.series_index;
  metadata.tags = raw.tags;
  if (raw.published) metadata.published = date_prefix(*raw.published);

  // The error is not examined for its cause: position and date are both cleared and the cleaning
  // runs once more. If it still fails, the fault lies elsewhere and the candidate is dropped.
  if (!clean_metadata(metadata).ok()) {
    // A bad position or date should not cost the whole match.
    metadata.series_index.reset();
    metadata.published.reset();
    if (!clean_metadata(metadata).ok()) return std::nullopt;
  }
  MetadataCandidate candidate;
  candidate.source = raw.source;
  // Must come before metadata is moved away on the next statement, as it copies the authors from
  // there after cleaning. The identifiers can be moved because the loop above was their last
  // reader.
  candidate.cover_query = {*title, metadata.authors, std::move(identifiers)};
  candidate.metadata = std::move(metadata);
  return candidate;
}

// "0-8044-2957-x" shrinks to ten characters and gives "080442957X". Only spaces and hyphens are
// removed, so a tab or a letter elsewhere makes the text no ISBN.
std::optional<std::string> normalize_isbn(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (c != ' ' && c != '-') kept += c;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool isbn = false;
  if (kept.size() == 10) {
    isbn = std::all_of(kept.begin(), kept.begin() + 9, digit) && (digit(kept[9]) || kept[9] == 'X' || kept[9] == 'x');
  } else if (kept.size() == 13) {
    isbn = std::all_of(kept.begin(), kept.end(), digit);
  }
  if (!isbn) return std::nullopt;
  // Both accepted lengths have an index 9; in the thirteen-character form it is a digit and stays
  // unchanged.
  if (kept[9] == 'x') kept[9] = 'X';
  return kept;
}

// "URN:ISBN:978-3-16-148410-0" loses its prefix, splits at the first colon into "isbn" and the
// number, and ends as ("isbn", "9783161484100"). Later colons stay in the value. Text without a
// colon counts only if it is an ISBN by itself.
std::optional<std::pair<std::string, std::string>> query_identifier(std::string_view stored) {
  std::string_view text = trim(stored);
  if (text.starts_with("urn:") || text.starts_with("URN:")) text.remove_prefix(4);
  std::size_t colon = text.find(':');
  std::string scheme, value;
  if (colon == std::string_view::npos) {
    std::optional<std::string> isbn = normalize_isbn(text);
    if (!isbn) return std::nullopt;
    scheme = "isbn";
    value = std::move(*isbn);
  } else {
    scheme = ascii_lower(trim(text.substr(0, colon)));
    value = std::string(trim(text.substr(colon + 1)));
    if (scheme.empty()) return std::nullopt;
  }
  // The scheme is never empty here: it is either "isbn" or has passed the check above.
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return std::nullopt;
  // A web address splits at its colon too and would pass as scheme "https" without this list.
  // "urn" is still needed: a prefix in mixed case such as "Urn:" is not stripped above and arrives
  // here as a scheme.
  static constexpr std::array<std::string_view, 7> kNotLookedUp = {"urn",   "uri",  "url",    "http",
                                                                   "https", "uuid", "calibre"};
  if (std::find(kNotLookedUp.begin(), kNotLookedUp.end(), scheme) != kNotLookedUp.end()) return std::nullopt;
  if (value.empty()) return std::nullopt;
  // A bare ISBN comes through a second time, which changes nothing, as the normalized form maps to
  // itself.
  if (scheme == "isbn") {
    std::optional<std::string> isbn = normalize_isbn(value);
    if (!isbn) return std::nullopt;
    value = std::move(*isbn);
  }
  return std::pair{std::move(scheme), std::move(value)};
}

LookupQuery lookup_query_from_metadata(const Metadata& metadata) {
  LookupQuery query;
  query.title = trimmed_or_none(metadata.title);
  query.authors = metadata.authors;
  for (const std::string& stored : metadata.identifiers) {
    // An unusable entry does not take up its scheme: after a malformed "isbn:12", a later valid
    // ISBN still gets in.
    if (auto pair = query_identifier(stored))
      query.identifiers.emplace(std::move(pair->first), std::move(pair->second));
  }
  return query;
}

Result<std::optional<CoverImage>, PluginError> download_cover(const LoadedPlugin& plugin, const LookupQuery& query) {
  Json data = TRY(run_lookup_hook(plugin, Capability::CoverFetch, kCoverHook, query));
  auto cover = read_cover_reply(data);
  if (!cover.ok()) return fail(PluginError::json(cover.error().text));
  // The outer result is known to be good here, so *cover is the optional inside: no cover skips
  // the check and is returned as success. Case is ignored, and the format is passed on as sent.
  if (*cover && !is_shown_cover_format((*cover)->format))
    return fail(PluginError::runtime("cover format '" + (*cover)->format + "' is not jpeg, png, gif or webp"));
  return std::move(cover).value();
}

Result<std::vector<MetadataCandidate>, PluginError> identify_metadata(const LoadedPlugin& plugin,
                                                                      const LookupQuery& query) {
  Json data = TRY(run_lookup_hook(plugin, Capability::MetadataRead, kIdentifyHook, query));
  auto raw = read_candidates_reply(data);
  if (!raw.ok()) return fail(PluginError::json(raw.error().text));
  std::vector<MetadataCandidate> candidates;
  // The plug-in's order is kept. When every candidate is dropped, the result is an empty list, not
  // an error.
  for (const RawCandidate& item : *raw)
    if (auto candidate = candidate_from_raw(item)) candidates.push_back(std::move(*candidate));
  return candidates;
}

}  // namespace kesta::plugin
