/*
 * Pins the exact text the JSON writer produces and, for finite doubles and the escaped ASCII form,
 * checks that it reads back to the same value. Doubles go both through write_json on a Json value
 * and through append_json_double onto a string. Expected text comes from literal tables, except
 * for a sweep of eighths that takes it from std::to_chars. The appending calls add to what the
 * string already holds, which two tests show by starting from "[".
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/ascii_json.h"
#include "core/json/json.h"

namespace kesta {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(JsonWriter, DoublesUseTheShortestFormThatReadsBack) {
  // Fixed notation gives way to an exponent at both ends: 1e-5 is still 0.00001 but 1e-7 is not
  // written out, and 1e15 is written out but 1e16 is not. The ".0" tells a whole double from an
  // integer.
  const NumberCase cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {0.0001234, "0.0001234"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345678901234566e17, "1.2345678901234566e17"},
      {1e300, "1e300"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(Json(c.value)), c.text) << c.text;
    std::string appended;
    append_json_double(appended, c.value);
    EXPECT_EQ(appended, c.text);
    // NaN and the infinities are written as null, which holds no double to read back, so text
    // alone checks them. Because -0.0 == 0.0, the sign of a zero is also pinned by the text and
    // not by this comparison.
    if (std::isfinite(c.value)) {
      auto back = read_json(c.text);
      ASSERT_TRUE(back.ok()) << c.text;
      EXPECT_EQ(back->get<double>(), c.value) << c.text;
    }
  }
}

TEST(JsonWriter, WholeNumbersAndEighthsAreWrittenInTheirShortestForm) {
  // The shortest fixed form that reads back, from the standard library, with ".0" on
  // whole numbers, is what every such value must be written as.
  auto expected = [](double value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  };
  // n counts eighths, from -1048576.0 to just under 1048576.0. The step of 997 is odd, so n runs
  // through all remainders modulo 8, and the division is exact in a double: 3 becomes 0.375.
  for (std::int64_t n = -(std::int64_t{1} << 23); n <= (std::int64_t{1} << 23); n += 997) {
    for (std::int64_t near : {n, n + 1, n + 3, n + 4, n + 7}) {
      const double value = static_cast<double>(near) / 8;
      std::string out;
      append_json_double(out, value);
      ASSERT_EQ(out, expected(value)) << near;
    }
  }
  // Past the whole-number range of the short form, and values just off an eighth.
  for (double value : {1048576.0, 1048576.5, -1048576.125, 3.0000000000000004, 0.12500000000000003, 1e-300}) {
    // Checked by reading back and not against the fixed form, which for 1e-300 needs some 300
    // digits and would not fit the 64-byte buffer.
    std::string out;
    append_json_double(out, value);
    auto back = read_json(out);
    ASSERT_TRUE(back.ok()) << out;
    EXPECT_EQ(back->get<double>(), value) << out;
  }
  // The sweep divides integers, and an integer zero over 8 gives +0.0, so negative zero needs its
  // own check.
  std::string out;
  append_json_double(out, -0.0);
  EXPECT_EQ(out, "-0.0");
}

TEST(JsonWriter, IntegersStayIntegers) {
  EXPECT_EQ(write_json(Json(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(write_json(Json(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(write_json(Json(0)), "0");
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonNeeds) {
  // Each byte that is not part of valid UTF-8 becomes its own U+FFFD (EF BF BD): ED A0 80 gives
  // three, the cut E2 82 gives two. The text with a NUL needs its explicit length, or it would end
  // there.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Zażółć 日本 😀", "\"Zażółć 日本 😀\""},
      {"/", "\"/\""},
      // Bytes that are not UTF-8 (a lone surrogate encoded, a cut sequence) never
      // reach the output as such.
      {"a\xed\xa0\x80z", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(write_json(Json(text)), json);
}

TEST(JsonWriter, EscapesAreFoundAtEveryOffsetOfLongText) {
  // Long texts are scanned several bytes at a time; each character that needs care must
  // be found wherever it stands, the last bytes included.
  const std::pair<std::string, std::string> inserts[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"é", "é"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  const std::string before(21, 'a');
  const std::string after(19, 'z');
  // The insert starts at offsets 0 to 21 in turn, so it meets each position within a block of up
  // to 16 bytes. The text grows with split, so its length varies too.
  for (std::size_t split = 0; split <= before.size(); ++split) {
    for (const auto& [insert, written] : inserts) {
      std::string text = before.substr(0, split) + insert + after;
      std::string out = "[";
      append_json_string(out, text);
      EXPECT_EQ(out, "[\"" + before.substr(0, split) + written + after + "\"") << split << " " << written;
    }
  }
}

TEST(JsonWriter, ObjectsKeepTheirKeyOrderAndAreCompact) {
  Json book = Json::object();
  book["id"] = 7;
  book["uuid"] = "u";
  book["metadata"] = Json::object();
  book["metadata"]["title"] = "T\"x";
  book["metadata"]["authors"] = Json::array({"A", "B"});
  book["metadata"]["series_index"] = std::nan("");
  book["rating"] = nullptr;
  book["starred"] = false;
  book["files"] = Json::array();
  book["empty"] = Json::object();
  EXPECT_EQ(write_json(book),
            R"({"id":7,"uuid":"u","metadata":{"title":"T\"x","authors":["A","B"],"series_index":null},)"
            R"("rating":null,"starred":false,"files":[],"empty":{}})");
  std::string out = "[";
  write_json(Json(1.0), out);
  EXPECT_EQ(out, "[1.0");
}

TEST(JsonWriter, AsciiJsonEscapesEveryCharacterPastAscii) {
  struct Case {
    const char* what;
    std::string text;
    std::string ascii;
  };
  // The pair for U+1F4DA comes from 0x1F4DA - 0x10000 = 0xF4DA: its upper ten bits, 0x3D, give
  // d83d and its lower ten, 0xDA, give dcda.
  const Case cases[] = {
      {"plain ASCII stays as it is", R"({"a":["b\"c",1.5,null]})", R"({"a":["b\"c",1.5,null]})"},
      {"two-byte letters", R"(["Żółw"])", R"(["\u017b\u00f3\u0142w"])"},
      {"three bytes", "[\"\u2014 \u201c\u00c9\u201d\"]", R"(["\u2014 \u201c\u00c9\u201d"])"},
      {"past U+FFFF: a surrogate pair", "[\"\U0001F4DA!\"]", R"(["\ud83d\udcda!"])"},
      {"escapes already there are kept", R"(["\u00e9\n\\"])", R"(["\u00e9\n\\"])"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ascii = ascii_json(c.text);
    EXPECT_EQ(ascii, c.ascii);
    if (c.text.empty()) continue;
    // The same values, read back by our reader and by an independent one.
    CoreResult<Json> original = read_json(c.text);
    CoreResult<Json> escaped = read_json(ascii);
    ASSERT_TRUE(original.ok() && escaped.ok());
    EXPECT_EQ(original.value(), escaped.value());
    EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(c.text));
  }
}

TEST(JsonWriter, PrettyFormPutsEachMemberOnItsOwnLine) {
  const Json value = read_json(R"({"a":[],"b":{},"c":[1,{"d":"é/\t"}],"e":null})").value();
  // Empty containers stay on one line while filled ones indent by two spaces a level. The é stays
  // as UTF-8 and the tab is still escaped.
  EXPECT_EQ(write_json_pretty(value),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"é/\\t\"\n    }\n  ],\n"
            "  \"e\": null\n}");
  EXPECT_EQ(write_json_pretty(Json("x")), "\"x\"");
}

}  // namespace
}  // namespace kesta
