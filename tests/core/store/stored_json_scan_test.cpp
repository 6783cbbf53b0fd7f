#include <gtest/gtest.h>

#include "core/json/json_decode.h"
#include "core/store/stored_json_scan.h"

namespace kesta {
namespace {

// The quick reader must agree with the strict one wherever it answers, and leave to
// it every text it refuses.
TEST(StoredJsonScan, AgreesWithTheStrictReaderOrStandsAside) {
  const std::string kBase = R"("authors":["A"],"identifiers":[],"tags":[])";
  struct Case {
    std::string text;
    bool quick;  // whether the quick reader should take it
  };
  const Case cases[] = {
      {"{\"title\":\"T\"," + kBase + "}", true},
      {" \n{ \"title\" : \"T\" , " + kBase + " }\t", true},
      {R"({"title":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00","authors":[],"identifiers":[],"tags":[]})", true},
      {"{\"title\":\"Zażółć ✓ 😀\"," + kBase + ",\"language\":null,\"series\":\"S\",\"series_index\":2.5}", true},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":3}", true},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":1e-7}", true},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":-0.0}", true},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":0.30000000000000004}", true},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":-3}", false},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":1e400}", false},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":01}", false},
      {"{\"title\":\"T\"," + kBase + ",\"series_index\":\"1\"}", false},
      {"{\"title\":\"T\"," + kBase + ",\"rating\":5}", false},
      {"{\"title\":\"T\",\"title\":\"U\"," + kBase + "}", false},
      {R"({"title":"\ud83d","authors":[],"identifiers":[],"tags":[]})", false},
      {R"({"title":"\ude00x","authors":[],"identifiers":[],"tags":[]})", false},
      {"{\"title\":\"bad \xff\"," + kBase + "}", false},
      {"{\"title\":\"tab\there\"," + kBase + "}", false},
      {"{\"title\":null," + kBase + "}", false},
      {R"({"title":"T","authors":[],"identifiers":[]})", false},
      {"{\"title\":\"T\"," + kBase + "} x", false},
      {"[\"T\",[],null,null,null,[],null,null,[],null]", false},
      {"\xEF\xBB\xBF{\"title\":\"T\"," + kBase + "}", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    auto quick = stored_json::scan_metadata(c.text);
    auto strict = decode_json_text<Metadata>(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (quick) {
      ASSERT_TRUE(strict.ok()) << c.text << ": " << strict.error().display();
      EXPECT_EQ(*quick, *strict) << c.text;
      if (quick->series_index) EXPECT_EQ(std::signbit(*quick->series_index), std::signbit(*strict->series_index));
    }
  }
}

// Every place of an escape or a non-ASCII letter within and across eight-byte steps.
TEST(StoredJsonScan, ReadsSpecialBytesAtEveryPlace) {
  for (std::string special : {"\\\"", "\\\\", "\\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\\u00e9"}) {
    for (int at = 0; at < 20; ++at) {
      std::string title = std::string(at, 'a') + special + std::string(11, 'b');
      std::string text = "{\"title\":\"" + title + "\",\"authors\":[],\"identifiers\":[],\"tags\":[]}";
      auto quick = stored_json::scan_metadata(text);
      ASSERT_TRUE(quick.has_value()) << text;
      EXPECT_EQ(quick->title, decode_json_text<Metadata>(text)->title) << text;
    }
  }
}

TEST(StoredJsonScan, PositionsAgreeToo) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"chapter":"a/b.xhtml","offset":0,"progress":0})", true},
      {R"({"progress":0.5,"offset":4294967295,"chapter":"c"})", true},
      {R"({"chapter":"c","offset":4294967296,"progress":0})", false},
      {R"({"chapter":"c","offset":1.0,"progress":0})", false},
      {R"({"chapter":"c","offset":-1,"progress":0})", false},
      {R"({"chapter":"c","offset":1,"progress":null})", false},
      {R"({"chapter":"c","offset":1})", false},
      {R"({"chapter":"c","offset":1,"progress":1,"x":1})", false},
  };
  for (const auto& [text, taken] : cases) {
    auto quick = stored_json::scan_position(text);
    EXPECT_EQ(quick.has_value(), taken) << text;
    if (quick) EXPECT_EQ(*quick, *decode_json_text<ReadingPosition>(text)) << text;
  }
}

}  // namespace
}  // namespace kesta
