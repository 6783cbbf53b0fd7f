/*
 * Checks how JSON becomes a typed record and how each refusal is worded. A sample record with its
 * own decode overload goes through two helpers: one decodes straight from text, so errors end in a
 * line and column, the other reads a tree first and decodes that, so errors carry no place. The
 * remaining tests cover names decoded to their index in a list and the range limits of the integer
 * types. Expected messages are compared in full, so a change of wording or column fails here.
 */
#include <gtest/gtest.h>

#include "core/json/json_decode.h"

namespace kesta {
namespace {

// A record shaped like the stored ones: required texts and lists, optional values,
// a bounded integer and a number.
struct Sample {
  std::string title;
  // Required, yet an empty list satisfies it: the array case below passes [] here.
  std::vector<std::string> authors;
  std::optional<std::string> language;
  // The width sets both the limit and the wording: 4294967296, one past the largest value, is
  // refused with "expected u32".
  std::uint32_t offset = 0;
  std::optional<double> index;
  // Stays false when the key is absent, as in the first record read below.
  bool starred = false;
};

// The order of these calls is also the array form's order: element 0 is the title, element 5 the
// starred flag. It decides which missing field is named first too, so {"title":"x"} complains of
// authors and not of offset. The name given to the reader appears in messages as "struct Sample".
CoreResult<void> decode(JsonValue v, Sample& s) {
  return RecordReader("Sample")
      .required("title", s.title)
      .required("authors", s.authors)
      .optional("language", s.language)
      .required("offset", s.offset)
      .optional("index", s.index)
      .with_default("starred", s.starred)
      .read(v);
}

std::string text_error(std::string_view text) {
  auto result = decode_json_text<Sample>(text);
  return result.ok() ? "ok" : result.error().text;
}

// The text must be readable by read_json with its default options, which refuse repeated keys, so
// a duplicate field can't be tried through this helper.
std::string value_error(std::string_view text, NullWording wording = NullWording::Null) {
  auto json = read_json(text);
  EXPECT_TRUE(json.ok());
  auto result = decode_json_value<Sample>(*json, wording);
  return result.ok() ? "ok" : result.error().text;
}

TEST(JsonDecode, ReadsARecordFromAnObjectOrAnArray) {
  // Keys come out of order, the unknown "extra" is skipped with all it holds, and the integer 2 is
  // accepted for a floating point field.
  auto sample = decode_json_text<Sample>(
      R"({"offset":7,"extra":{"deep":[1]},"title":"T","authors":["A","B"],"language":null,"index":2})");
  ASSERT_TRUE(sample.ok()) << sample.error().text;
  EXPECT_EQ(sample->title, "T");
  EXPECT_EQ(sample->authors, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(sample->language.has_value());
  EXPECT_EQ(sample->offset, 7u);
  EXPECT_EQ(sample->index, 2.0);
  EXPECT_FALSE(sample->starred);

  // With no keys, an absent optional still needs its slot: the null in fifth place stands for
  // index.
  auto from_array = decode_json_text<Sample>(R"(["T",[],"en",1,null,true])");
  ASSERT_TRUE(from_array.ok()) << from_array.error().text;
  EXPECT_EQ(from_array->language, "en");
  EXPECT_TRUE(from_array->starred);
}

TEST(JsonDecode, TextErrorsNameWhatAndWhere) {
  // A wrong scalar is reported at its last byte: 350 fills columns 11 to 13, hence 13. A wrong map
  // is reported just before its opening brace, so the one at column 24 gives 23. Missing fields
  // point at the closing brace, a repeated field at the end of its second key. 600.0 is refused
  // for an integer although its value is whole.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"title":"x"})", "missing field `authors` at line 1 column 13"},
      {"{\"title\":\"x\",\n \"authors\":[]\n}", "missing field `offset` at line 3 column 1"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"title": 350})", "invalid type: integer `350`, expected a string at line 1 column 13"},
      {R"({"title":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"title":"x","authors":"A"})", "invalid type: string \"A\", expected a sequence at line 1 column 26"},
      {R"({"title":"x","authors":[1]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"title":"x","authors":{}})", "invalid type: map, expected a sequence at line 1 column 23"},
      {R"({"title":"x","authors":[],"offset":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {R"({"title":"x","authors":[],"offset":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
      {R"({"title":"x","authors":[],"offset":600.0})",
       "invalid type: floating point `600.0`, expected u32 at line 1 column 40"},
      {R"({"title":"x","authors":[],"offset":1,"index":"2"})",
       "invalid type: string \"2\", expected f64 at line 1 column 48"},
      {R"({"title":"x","title":"y"})", "duplicate field `title` at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected struct Sample at line 1 column 8"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {R"(["x",[]])", "invalid length 2, expected struct Sample with 6 elements at line 1 column 8"},
      {R"(["x",[],null,1,null,false,7])", "trailing characters at line 1 column 27"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(text_error(text), message) << text;
}

TEST(JsonDecode, TreeErrorsHaveNoPlaceAndVisitKeysInByteOrder) {
  EXPECT_EQ(value_error(R"({"title":"x"})"), "missing field `authors`");
  // In a text the first key met is the first error; a tree is read as a sorted map.
  EXPECT_EQ(text_error(R"({"title":1,"authors":2})"),
            "invalid type: integer `1`, expected a string at line 1 column 10");
  // "authors" sorts before "title", so its 2 is reported although the title's 1 comes first in the
  // text.
  EXPECT_EQ(value_error(R"({"title":1,"authors":2})"), "invalid type: integer `2`, expected a sequence");
  // The text decoder calls the same seven elements trailing characters; a tree's length is known,
  // so the message gives it.
  EXPECT_EQ(value_error(R"(["x",[],null,1,null,false,7])"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(value_error(R"({"title":null})", NullWording::UnitValue), "invalid type: unit value, expected a string");
}

TEST(JsonDecode, UnitVariants) {
  constexpr std::string_view two[] = {"python", "node"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  // Answers the index of the matched name as text, or the error. A variant may be a bare string or
  // an object whose single key has a null value.
  const auto read = [&](std::string_view text, std::span<const std::string_view> names) -> std::string {
    auto doc = read_json_doc(text);
    EXPECT_TRUE(doc.ok());
    auto result = decode_unit_variant(JsonValue(*doc), names);
    return result.ok() ? std::to_string(*result) : result.error().text;
  };
  EXPECT_EQ(read(R"("node")", two), "1");
  EXPECT_EQ(read(R"({"c":null})", three), "2");
  // Matching is case-sensitive. Two names are joined by "or"; three are listed after "one of".
  EXPECT_EQ(read(R"("Node")", two), "unknown variant `Node`, expected `python` or `node` at line 1 column 6");
  EXPECT_EQ(read(R"("d")", three), "unknown variant `d`, expected one of `a`, `b`, `c` at line 1 column 3");
  // The place is the end of the key, column 4, because the key is what failed to match.
  EXPECT_EQ(read(R"({"d":null})", three), "unknown variant `d`, expected one of `a`, `b`, `c` at line 1 column 4");
  EXPECT_EQ(read(R"({"a":1})", three), "invalid type: integer `1`, expected unit at line 1 column 6");
  // As with other maps, the place is the one before the opening brace, here column 0.
  EXPECT_EQ(read(R"({})", three), "invalid value: map, expected map with a single key at line 1 column 0");
  EXPECT_EQ(read(R"(7)", three), "invalid type: integer `7`, expected string or map at line 1 column 1");
  EXPECT_EQ(one_of(std::span<const std::string_view>(three, 1)), "`a`");
}

TEST(JsonDecode, IntegerKinds) {
  std::int8_t small = 0;
  // These values are built directly and not read from text, so the messages have no place. 200 is
  // past the i8 maximum of 127.
  EXPECT_EQ(decode(JsonValue(Json(200)), small).error().text, "invalid value: integer `200`, expected i8");
  std::uint8_t byte = 0;
  EXPECT_TRUE(decode(JsonValue(Json(255)), byte).ok());
  EXPECT_EQ(byte, 255);
  std::int64_t wide = 0;
  // 1 << 63 is one more than the largest i64; it must be refused, not wrapped to a negative
  // number.
  EXPECT_EQ(decode(JsonValue(Json(std::uint64_t{1} << 63)), wide).error().text,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_TRUE(decode(JsonValue(Json(-5)), wide).ok());
  EXPECT_EQ(wide, -5);
  std::uint64_t unsigned_wide = 0;
  // A boolean isn't converted to 0 or 1.
  EXPECT_EQ(decode(JsonValue(Json(true)), unsigned_wide).error().text, "invalid type: boolean `true`, expected u64");
}

}  // namespace
}  // namespace kesta
