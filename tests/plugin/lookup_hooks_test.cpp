/*
 * Checks both directions of a lookup on JSON text and records in memory, without starting a
 * plug-in. Replies are parsed, read into covers or raw candidates, and raw candidates are then
 * cleaned into metadata with a cover query. In the other direction, stored identifiers and a
 * book's metadata become a LookupQuery and finally the request bytes. Reading is strict, and one
 * wrong type fails the whole reply, while cleaning drops unusable values one by one. Small helpers
 * flatten each result or error into a string that the tables compare.
 */
#include "plugin/lookup_hooks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin/hook_runner.h"

namespace kesta::plugin {
namespace {

// The text has to be valid JSON, since the rows are about the shape of a reply and not about
// parsing. Because the readers get a parsed value, their errors carry no line or column.
Json parse(std::string_view text) { return read_json(text).value(); }

// There are three outcomes to keep apart: a reply that cannot be read, a readable reply without a
// cover, and a cover. The checks have to stay in this order, because the double dereference goes
// through the result first and then through the optional inside it.
std::string cover_outcome(std::string_view data) {
  auto cover = read_cover_reply(parse(data));
  if (!cover.ok()) return "error: " + cover.error().text;
  if (!*cover) return "none";
  const CoverImage& c = **cover;
  return c.source + "/" + c.format + "/" + std::to_string(c.width) + "x" + std::to_string(c.height) + "/" +
         c.data_base64;
}

// A plug-in may send a record as an object or as an array of its fields by position, here source,
// format, width, height and data_base64. An absent or null cover is a normal "none", but null in
// place of the whole reply is an error.
TEST(LookupReplies, CoverReplies) {
  const std::string cover = R"({"source":"S","format":"png","width":600,"height":800,"data_base64":"AA=="})";
  struct Row {
    const char* shows;
    std::string data;
    std::string expected;
  };
  // The sizes are 32-bit unsigned: 4294967296 is 2^32, one more than fits, and 600.0 is refused
  // although it is a whole number. When several fields are absent, the first in field order is
  // named: with only source and data_base64 given, that is format. An object may carry extra
  // members, but an array may not have extra elements.
  const std::vector<Row> rows = {
      {"a cover", R"({"cover":)" + cover + "}", "S/png/600x800/AA=="},
      {"extra members ignored",
       R"({"x":1,"cover":{"url":"u","source":"S","format":"png","width":1,"height":2,"data_base64":""}})",
       "S/png/1x2/"},
      {"array form of the cover", R"({"cover":["S","jpg",3,4,"QQ=="]})", "S/jpg/3x4/QQ=="},
      {"array form of the reply", "[" + cover + "]", "S/png/600x800/AA=="},
      {"no cover key", "{}", "none"},
      {"cover null", R"({"cover":null})", "none"},
      {"array of one null", "[null]", "none"},
      {"data null", "null", "error: invalid type: unit value, expected struct Reply"},
      {"data a string", R"("x")", "error: invalid type: string \"x\", expected struct Reply"},
      {"empty array", "[]", "error: invalid length 0, expected struct Reply with 1 element"},
      {"two elements", "[null,null]", "error: invalid length 2, expected fewer elements in array"},
      {"width with a fraction", R"({"cover":{"source":"S","format":"png","width":600.0,"height":8,"data_base64":""}})",
       "error: invalid type: floating point `600.0`, expected u32"},
      {"negative height", R"({"cover":{"source":"S","format":"png","width":6,"height":-1,"data_base64":""}})",
       "error: invalid value: integer `-1`, expected u32"},
      {"height too big", R"({"cover":{"source":"S","format":"png","width":6,"height":4294967296,"data_base64":""}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"width as a string", R"({"cover":{"source":"S","format":"png","width":"600","height":8,"data_base64":""}})",
       "error: invalid type: string \"600\", expected u32"},
      {"missing data", R"({"cover":{"source":"S","format":"png","width":6,"height":8}})",
       "error: missing field `data_base64`"},
      {"first missing in field order", R"({"cover":{"source":"S","data_base64":""}})", "error: missing field `format`"},
      {"source null", R"({"cover":{"source":null,"format":"png","width":6,"height":8,"data_base64":""}})",
       "error: invalid type: unit value, expected a string"},
      {"cover a number", R"({"cover":5})", "error: invalid type: integer `5`, expected struct CoverImage"},
      {"short array", R"({"cover":["S","png",3]})",
       "error: invalid length 3, expected struct CoverImage with 5 elements"},
      {"long array", R"({"cover":["S","png",3,4,"",1]})", "error: invalid length 6, expected fewer elements in array"},
  };
  for (const Row& row : rows) EXPECT_EQ(cover_outcome(row.data), row.expected) << row.shows;
}

// Each candidate is written as source:title:number of authors:number of identifiers, with "-" for
// an absent title. For example, "s:-:0:3" has no title, no authors and three identifiers. An empty
// list gives "empty", so it cannot be confused with an error.
std::string candidates_outcome(std::string_view data) {
  auto raw = read_candidates_reply(parse(data));
  if (!raw.ok()) return "error: " + raw.error().text;
  std::string text;
  for (const RawCandidate& c : *raw) {
    if (!text.empty()) text += " | ";
    text += c.source + ":" + c.title.value_or("-") + ":" + std::to_string(c.authors.size()) + ":" +
            std::to_string(c.identifiers.size());
  }
  return text.empty() ? "empty" : text;
}

// One bad record fails the whole list: the row with null authors has a good candidate before the
// bad one and still expects an error. The title may be null or left out, but authors may only be
// left out. Identifier values of any type pass at this stage and are sorted out later by
// candidate_from_raw.
TEST(LookupReplies, CandidateReplies) {
  struct Row {
    const char* shows;
    std::string data;
    std::string expected;
  };
  // In the array form, the length in the message for a short array is the position, counted from
  // 0, of the first field without a default, not the number of elements given. ["s","T"] has two
  // elements, but position 2, the authors, falls back to an empty list, so the error comes at
  // position 3. With ten elements only position 10 is absent, and the message says 10.
  const std::vector<Row> rows = {
      {"empty list", R"({"candidates":[]})", "empty"},
      {"array of one list", R"([[{"source":"g","title":"T"}]])", "g:T:0:0"},
      {"defaults and nulls", R"({"candidates":[{"source":"g","title":null,"publisher":null,"series_index":null}]})",
       "g:-:0:0"},
      {"missing candidates", R"({"other":1})", "error: missing field `candidates`"},
      {"candidates not a list", R"({"candidates":{}})", "error: invalid type: map, expected a sequence"},
      {"element not a record", R"({"candidates":[1]})",
       "error: invalid type: integer `1`, expected struct RawCandidate"},
      {"authors null fails the reply", R"({"candidates":[{"source":"a","title":"A"},{"source":"b","authors":null}]})",
       "error: invalid type: unit value, expected a sequence"},
      {"no source", R"({"candidates":[{"title":"T"}]})", "error: missing field `source`"},
      {"series index as a string", R"({"candidates":[{"source":"s","series_index":"2"}]})",
       "error: invalid type: string \"2\", expected f64"},
      {"identifiers not a map", R"({"candidates":[{"source":"s","identifiers":[]}]})",
       "error: invalid type: sequence, expected a map"},
      {"identifiers of any value", R"({"candidates":[{"source":"s","identifiers":{"a":1,"b":null,"c":[1]}}]})",
       "s:-:0:3"},
      {"a tag that is no text", R"({"candidates":[{"source":"s","tags":["a",2]}]})",
       "error: invalid type: integer `2`, expected a string"},
      {"array form, all eleven", R"({"candidates":[["s","T",["A"],null,null,null,null,{"isbn":"1"},[],[],null]]})",
       "s:T:1:1"},
      {"array form, short: first position without a default", R"({"candidates":[["s","T"]]})",
       "error: invalid length 3, expected struct RawCandidate with 11 elements"},
      {"array form, ten", R"({"candidates":[["s","T",[],null,null,null,null,{},[],[]]]})",
       "error: invalid length 10, expected struct RawCandidate with 11 elements"},
      {"array form, twelve", R"({"candidates":[["s","T",[],null,null,null,null,{},[],[],null,1]]})",
       "error: invalid length 12, expected fewer elements in array"},
  };
  for (const Row& row : rows) EXPECT_EQ(candidates_outcome(row.data), row.expected) << row.shows;
}

// Wraps one record into a full reply, so that it goes through the same reader as a plug-in's
// answer. The record must be one the reader accepts, since EXPECT reports a failure without
// leaving the function.
RawCandidate raw(std::string_view json) {
  auto list = read_candidates_reply(parse(std::string(R"({"candidates":[)") + std::string(json) + "]}"));
  EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().text);
  return list->front();
}

// Puts the source, the metadata and the cover query into one string, so a row shows at once what
// is stored with the book and what a later cover search would send.
std::string written(const std::optional<MetadataCandidate>& candidate) {
  if (!candidate) return "dropped";
  std::string out;
  append_metadata_json(out, candidate->metadata);
  out += " ";
  append_lookup_query_json(out, candidate->cover_query);
  return candidate->source + " " + out;
}

// Only the title decides whether a candidate survives: without one, or with one made of blanks
// such as U+00A0, it is dropped. Other unusable values cost only themselves, with one exception: a
// negative series position also takes the date with it, although the date "2001" would be fine
// alone.
TEST(LookupReplies, CandidateFromRaw) {
  struct Row {
    const char* shows;
    std::string raw;
    std::string expected;
  };
  // In the full record the texts are trimmed, the first language is taken, the time is cut from
  // the date, and the comment loses its tags and has &amp; decoded. Identifiers become "isbn:..."
  // strings in the metadata but stay a map in the query. Null and blank identifier values vanish
  // and the number 45 becomes "45". A blank first language gives null and does not fall through to
  // the second. The authors " A ", "a" and "B" become A and B, since repeats are found regardless
  // of case and the first spelling stays.
  const std::vector<Row> rows = {
      {"no title", R"({"source":"s","authors":["A"]})", "dropped"},
      {"blank title", R"({"source":"s","title":" \u00a0 "})", "dropped"},
      {"the whole record",
       R"({"source":"Google","title":" Dune ","authors":["Frank Herbert"],"publisher":" Chilton ",)"
       R"("published":"1965-08-01T00:00:00+00:00","series":" Dune ","series_index":1,)"
       R"("identifiers":{"isbn":"9780441013593"},"languages":["eng","fre"],"tags":["SF"],)"
       R"("comments_html":"<p>Arrakis &amp; spice.</p>"})",
       R"(Google {"title":"Dune","authors":["Frank Herbert"],"language":"eng","publisher":"Chilton",)"
       R"("description":"Arrakis & spice.","identifiers":["isbn:9780441013593"],"series":"Dune","series_index":1.0,)"
       R"("tags":["SF"],"published":"1965-08-01"} {"title":"Dune","authors":["Frank Herbert"],)"
       R"("identifiers":{"isbn":"9780441013593"}})"},
      {"identifier values: null, blank, number, text",
       R"({"source":"s","title":"T","identifiers":{"isbn":"123","goodreads":null,"asin":"  ","amazon":45}})",
       R"(s {"title":"T","authors":[],"language":null,"publisher":null,"description":null,)"
       R"("identifiers":["amazon:45","isbn:123"],"series":null,"series_index":null,"tags":[],"published":null} )"
       R"({"title":"T","authors":[],"identifiers":{"amazon":"45","isbn":"123"}})"},
      {"a bad position costs position and date, not the series",
       R"({"source":"s","title":"T","series":"S","series_index":-1,"published":"2001"})",
       R"(s {"title":"T","authors":[],"language":null,"publisher":null,"description":null,"identifiers":[],)"
       R"("series":"S","series_index":null,"tags":[],"published":null} {"title":"T","authors":[],"identifiers":{}})"},
      {"a position without a series", R"({"source":"s","title":"T","series_index":2})",
       R"(s {"title":"T","authors":[],"language":null,"publisher":null,"description":null,"identifiers":[],)"
       R"("series":null,"series_index":null,"tags":[],"published":null} {"title":"T","authors":[],"identifiers":{}})"},
      {"a month out of range keeps the year", R"({"source":"s","title":"T","published":"2001-13-01"})",
       R"(s {"title":"T","authors":[],"language":null,"publisher":null,"description":null,"identifiers":[],)"
       R"("series":null,"series_index":null,"tags":[],"published":"2001"} {"title":"T","authors":[],"identifiers":{}})"},
      {"a date that starts with a word, an empty paragraph, a blank first language",
       R"({"source":"s","title":"T","published":"May 2001","comments_html":"<p></p>","languages":[" ","eng"]})",
       R"(s {"title":"T","authors":[],"language":null,"publisher":null,"description":null,"identifiers":[],)"
       R"("series":null,"series_index":null,"tags":[],"published":null} {"title":"T","authors":[],"identifiers":{}})"},
      {"cover query carries the cleaned authors", R"({"source":"s","title":"T","authors":[" A ","a","B"]})",
       R"(s {"title":"T","authors":["A","B"],"language":null,"publisher":null,"description":null,"identifiers":[],)"
       R"("series":null,"series_index":null,"tags":[],"published":null} {"title":"T","authors":["A","B"],"identifiers":{}})"},
  };
  for (const Row& row : rows) EXPECT_EQ(written(candidate_from_raw(raw(row.raw))), row.expected) << row.shows;
}

TEST(LookupQueries, NormalizeIsbn) {
  // Hyphens and spaces are removed and a final x becomes X, but a tab or a leading "ISBN" makes
  // the text unusable. What remains must be 10 or 13 characters long, with X allowed only as the
  // tenth. The row ending in \xC3\xA9 is ten bytes long, eight digits and one two-byte letter, so
  // a check of the length alone would let it through.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"978-0-441-01359-3", "9780441013593"}, {"0 441 01359 x", "044101359X"},  {"044101359X", "044101359X"},
      {"ISBN 0441013593", std::nullopt},      {"044101359", std::nullopt},      {"04410135\xC3\xA9", std::nullopt},
      {"9780441013590", "9780441013590"},  // a wrong check digit is kept
      {"0441013593\t", std::nullopt},         {"97804410135930", std::nullopt}, {"04410135X3", std::nullopt},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(normalize_isbn(text), expected) << text;
}

TEST(LookupQueries, QueryIdentifier) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  // The text is split at the first colon, so "10.1000/x:y" keeps its own colon, and the scheme is
  // trimmed and lower-cased. Text without a scheme counts only if it is an ISBN. A scheme has to
  // start with a letter and may go on with digits, '-' and '_'. Well-formed pairs with uuid,
  // calibre, url, uri, http or https still give nothing, and the value of an isbn pair is
  // normalized or refused.
  const std::vector<std::pair<std::string, Pair>> rows = {
      {"isbn:978-0-441-01359-3", Pair({"isbn", "9780441013593"})},
      {"urn:isbn:0-441-01359-x", Pair({"isbn", "044101359X"})},
      {"URN:isbn:0441013593", Pair({"isbn", "0441013593"})},
      {" 0441013593 ", Pair({"isbn", "0441013593"})},
      {" DOI : 10.1000/x:y ", Pair({"doi", "10.1000/x:y"})},
      {"my_scheme-2:v", Pair({"my_scheme-2", "v"})},
      {"Urn:isbn:0441013593", std::nullopt},  // mixed case keeps "urn" as the scheme
      {"not an isbn", std::nullopt},
      {"isbn:12345", std::nullopt},
      {"amazon:", std::nullopt},
      {":value", std::nullopt},
      {"1abc:v", std::nullopt},
      {"my scheme:v", std::nullopt},
      {"uuid:1234", std::nullopt},
      {"calibre:5", std::nullopt},
      {"https://example.org", std::nullopt},
      {"url:x", std::nullopt},
      {"uri:x", std::nullopt},
      {"http:x", std::nullopt},
  };
  for (const auto& [stored, expected] : rows) EXPECT_EQ(query_identifier(stored), expected) << stored;
}

TEST(LookupQueries, QueryFromTheBookAndPayloadBytes) {
  Metadata book;
  // A title made only of white space becomes no title in the query, not an empty string.
  book.title = " \t ";
  book.authors = {"B", "A"};
  // Two entries lead to the isbn scheme, and the first one stored wins, so 0441013593 is kept and
  // the later 13-digit one is ignored. The calibre entry yields no pair.
  book.identifiers = {"isbn:0441013593", "amazon:B0", "urn:isbn:9780441013593", "doi:10.1/x", "calibre:4"};
  LookupQuery query = lookup_query_from_metadata(book);
  EXPECT_EQ(query,
            (LookupQuery{std::nullopt, {"B", "A"}, {{"amazon", "B0"}, {"doi", "10.1/x"}, {"isbn", "0441013593"}}}));
  // An absent title is still sent, as null, so the payload has the same four members either way.
  // The timeout is not part of the query; hook_query_value adds it.
  EXPECT_EQ(plugin_request_bytes({kCoverHook, hook_query_value(query)}),
            R"({"hook":"cover.download","payload":{"authors":["B","A"],)"
            R"("identifiers":{"amazon":"B0","doi":"10.1/x","isbn":"0441013593"},"timeout":30,"title":null}})");
  EXPECT_EQ(plugin_request_bytes({kIdentifyHook, hook_query_value({"Dune", {}, {}})}),
            R"({"hook":"metadata.identify","payload":{"authors":[],"identifiers":{},"timeout":30,"title":"Dune"}})");
}

// The title may be left out, but authors and identifiers must be there, even if empty. Unlike in a
// plug-in's candidate, identifier values have to be strings here.
TEST(LookupQueries, DecodedFromThePage) {
  struct Row {
    std::string json;
    std::string expected;
  };
  // Decoding works on the text itself, so these errors do carry a place. A missing field is
  // reported at the closing brace: {"title":"T","authors":[]} is 26 characters long, hence column
  // 26. A value of the wrong type is reported where it ends, as with the 1 at column 34.
  const std::vector<Row> rows = {
      {R"({"authors":["A"],"identifiers":{"isbn":"1"}})",
       R"({"title":null,"authors":["A"],"identifiers":{"isbn":"1"}})"},
      {R"({"title":"T","authors":[],"identifiers":{},"x":1})", R"({"title":"T","authors":[],"identifiers":{}})"},
      {R"(["T",["A"],{}])", R"({"title":"T","authors":["A"],"identifiers":{}})"},
      {R"({"title":"T","identifiers":{}})", "missing field `authors` at line 1 column 30"},
      {R"({"title":"T","authors":[]})", "missing field `identifiers` at line 1 column 26"},
      {R"({"authors":[],"identifiers":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 34"},
  };
  for (const Row& row : rows) {
    auto query = decode_json_text<LookupQuery>(row.json);
    std::string text;
    if (query.ok()) {
      // A decoded query is written out again, so the expected text also shows how defaults were
      // filled in, such as "title":null for an absent title.
      append_lookup_query_json(text, *query);
    } else {
      text = query.error().text;
    }
    EXPECT_EQ(text, row.expected) << row.json;
  }
}

}  // namespace
}  // namespace kesta::plugin
