/*
 * Checks the JSON reader: which texts it accepts, what tree they give, and the exact message and
 * place for those it refuses. Most cases go through one helper that turns either outcome into a
 * string, so a table can compare them directly. The options for repeated keys and a byte order
 * mark are tried both on and off, and the last test checks the places a document keeps beside its
 * tree.
 */
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/json/json_doc.h"

namespace kesta {
namespace {

// A successful read comes back as "ok: " and the rewritten JSON, so a text accepted by mistake
// shows up in the failed comparison.
std::string read_error(std::string_view text, JsonReadOptions options = {}) {
  auto result = read_json(text, options);
  if (result.ok()) return "ok: " + write_json(*result);
  EXPECT_EQ(result.error().kind, CoreError::Kind::Json);
  return result.error().text;
}

TEST(JsonReader, ReadsValuesAndKeepsNumberKinds) {
  auto value = read_json(R"( {"b":1,"a":-2,"c":1.0,"d":[true,false,null],"e":"x\u00e9\ud83d\ude00"} )");
  ASSERT_TRUE(value.ok()) << value.error().text;
  EXPECT_TRUE((*value)["b"].is_number_unsigned());
  EXPECT_TRUE((*value)["a"].is_number_integer());
  EXPECT_TRUE((*value)["c"].is_number_float());
  EXPECT_EQ((*value)["e"].get<std::string>(), "xé😀");
  // Key order is the text's.
  EXPECT_EQ(write_json(*value), R"({"b":1,"a":-2,"c":1.0,"d":[true,false,null],"e":"xé😀"})");
  // Integers past 64 bits and negative zero are floating point.
  EXPECT_TRUE(read_json("18446744073709551616")->is_number_float());
  EXPECT_TRUE(read_json("-0")->is_number_float());
  EXPECT_EQ(read_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // Too small a number becomes zero, while too large a one, 1e400 in the table below, is an error.
  EXPECT_EQ(read_json("1e-400")->get<double>(), 0.0);
}

TEST(JsonReader, RefusesMalformedTextWithItsPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  5", "trailing characters at line 3 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(JsonReader, RefusesRepeatedKeysUnlessAllowed) {
  // Keys are compared within one object, and the place is the end of the repeated key: the second
  // "c" fills columns 19 to 21.
  EXPECT_EQ(read_error(R"({"a":1,"b":{"c":1,"c":2}})"), "duplicate field `c` at line 1 column 21");
  // The last value wins when repeats are allowed but not kept.
  EXPECT_EQ(read_error(R"({"a":1,"b":{"c":1,"c":2}})", {.allow_duplicate_keys = true}), R"(ok: {"a":1,"b":{"c":2}})");
  // Kept: every member stays in text order, for a record reader that judges repeats itself.
  auto kept = read_json_doc(R"({"c":1,"b":0,"c":2})", {.allow_duplicate_keys = true, .keep_duplicate_keys = true});
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->root.size(), 3u);
  EXPECT_EQ(write_json(kept->root), R"({"c":1,"b":0,"c":2})");
  // Each kept member has its own key place, repeats included, so the list stays in step with the
  // members.
  EXPECT_EQ(kept->positions.key_ends.size(), 3u);
  // Many keys go through the index; the repeat is still found.
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The text so far ends in a comma, and the four bytes of "k3" with its quotes follow, hence size
  // plus 4.
  EXPECT_EQ(read_error(many + "\"k3\":0}"), "duplicate field `k3` at line 1 column " + std::to_string(many.size() + 4));
  // Thirty characters reach just past "k3", which shows that the key keeps its first position.
  EXPECT_EQ(read_error(many + "\"k3\":0}", {.allow_duplicate_keys = true}).substr(0, 30),
            "ok: {\"k0\":0,\"k1\":1,\"k2\":2,\"k3\"");
}

TEST(JsonReader, LoneSurrogatesDeepInsideAreRefusedCleanly) {
  // Built half-way into a tree with places, then dropped: the sanitizers see no leak.
  auto doc = read_json_doc(R"({"a":[{"b":"x"},{"c":["y","\udfff"]}],"d":1})");
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().text, "lone leading surrogate in hex escape at line 1 column 33");
  // A proper pair is one character.
  EXPECT_EQ(read_json(R"("\uD834\uDD1E")")->get<std::string>(), "\U0001D11E");
}

TEST(JsonReader, ByteOrderMarkOnlyWhenAllowed) {
  // The mark is skipped and isn't written back. Without the option the same three bytes are
  // refused at column 1.
  EXPECT_EQ(read_error("\xEF\xBB\xBF[1]", {.allow_bom = true}), "ok: [1]");
}

TEST(JsonReader, DeepNestingIsRefusedNotACrash) {
  // 127 levels are the deepest accepted; the 128th bracket is refused where it stands. The second
  // text never closes its brackets, yet the error is the limit and not the end of the text, so
  // reading stops there.
  EXPECT_EQ(read_error(std::string(127, '[') + std::string(127, ']')).substr(0, 3), "ok:");
  EXPECT_EQ(read_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, DocumentKeepsPlaces) {
  auto doc = read_json_doc("{\"a\": 5,\n \"b\": [1, \"x\"]\n}");
  ASSERT_TRUE(doc.ok());
  const JsonPosNode& root = doc->positions;
  // A place before a value is that of the last byte ahead of it, so the root starts at column 0.
  // For "b" the blank after the colon is already passed: its bracket is at column 7, its place 6.
  EXPECT_EQ(root.before, (JsonPos{1, 0}));
  EXPECT_EQ(root.after, (JsonPos{3, 1}));
  ASSERT_EQ(root.key_ends.size(), 2u);
  EXPECT_EQ(root.key_ends[0], (JsonPos{1, 4}));
  EXPECT_EQ(root.children[0].after, (JsonPos{1, 7}));
  EXPECT_EQ(root.children[1].before, (JsonPos{2, 6}));
  EXPECT_EQ(root.children[1].children[1].after, (JsonPos{2, 13}));
}

}  // namespace
}  // namespace kesta
