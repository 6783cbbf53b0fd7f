/*
 * Holds the quick scanners of stored JSON against the slower code they stand in for: what they
 * read must equal what decode_json_text reads, and what they recognise or write must equal what
 * metadata_json gives. Tables of hand-made texts fix which inputs are taken and which refused, and
 * loops slide awkward bytes through a string to reach the joins between block steps. A refusal is
 * an ordinary answer here, meaning that the strict reader has to decide. The tests share no state;
 * within the writing test one scratch object serves all texts in turn.
 */
#include <gtest/gtest.h>

#include "core/json/json_decode.h"
#include "core/store/stored_json_scan.h"

namespace kesta {
namespace {

// The quick reader must agree with the strict one wherever it answers, and leave to
// it every text it refuses.
TEST(StoredJsonScan, AgreesWithTheStrictReaderOrStandsAside) {
  // The three lists every accepted row carries. The row without tags is refused, while language,
  // series and series_index may be absent, so a row needs only a title added to this to be taken.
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
    // Only an answer from the quick reader is compared. For a refused row nothing is asked of the
    // strict reader, which may read the text or refuse it too.
    if (quick) {
      ASSERT_TRUE(strict.ok()) << c.text << ": " << strict.error().display();
      EXPECT_EQ(*quick, *strict) << c.text;
      // -0.0 == 0.0 holds, so the comparison of records above would pass with the sign lost; the
      // sign bit has to be compared separately.
      if (quick->series_index) {
        EXPECT_EQ(std::signbit(*quick->series_index), std::signbit(*strict->series_index));
      }
    }
  }
}

// Every place of an escape or a non-ASCII letter within and across eight-byte steps.
TEST(StoredJsonScan, ReadsSpecialBytesAtEveryPlace) {
  for (std::string special : {"\\\"", "\\\\", "\\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\\u00e9"}) {
    // Twenty neighbouring places meet each remainder of eight at least twice, wherever the steps
    // are counted from. Counted from the start of the title, the four-byte emoji at place 6 takes
    // bytes 6 to 9 and so lies across two steps.
    for (int at = 0; at < 20; ++at) {
      // The eleven plain bytes after the special one leave room for a further eight-byte step, so
      // reading on after it is tested as well.
      std::string title = std::string(at, 'a') + special + std::string(11, 'b');
      std::string text = "{\"title\":\"" + title + "\",\"authors\":[],\"identifiers\":[],\"tags\":[]}";
      auto quick = stored_json::scan_metadata(text);
      ASSERT_TRUE(quick.has_value()) << text;
      EXPECT_EQ(quick->title, decode_json_text<Metadata>(text)->title) << text;
    }
  }
}

// The store's own writing is recognised, whatever its strings hold, and nothing else
// is: a text taken as written must be exactly what writing its record gives again.
TEST(StoredJsonScan, RecognisesOnlyTheWrittenForm) {
  Metadata rich;
  // Mixes characters with a short JSON escape (\n), control characters without one (\x01), and
  // DEL, a slash and multi-byte letters. The slash also ends the \x7f escape: a hex digit in its
  // place would be read as part of that escape.
  rich.title = "Say \"hi\"\\ \b\f\n\r\t\x01\x1f\x7f/ Zażółć ✓ 😀";
  rich.authors = {"Ann", "Bo"};
  rich.language = "pl";
  // 300 is 18 * 16 + 12, so counted from the start of the string the newline falls inside a
  // sixteen-byte step, after a long run with nothing to escape.
  rich.description = std::string(300, 'd') + "\n" + std::string(40, 'e');
  rich.identifiers = {"isbn:1"};
  rich.series = "Saga";
  rich.tags = {"sea", "old"};
  rich.published = "1965-08";
  std::vector<std::string> written;
  // Numbers whose text is easy to get wrong: a whole one, small and large exponents, one needing
  // 17 significant digits, and negative zero.
  for (double index : {2.5, 3.0, 1e-7, 0.30000000000000004, -0.0, 1e300}) {
    rich.series_index = index;
    written.push_back(*metadata_json(rich));
  }
  written.push_back(*metadata_json(Metadata{.title = ""}));
  for (const std::string& text : written) EXPECT_TRUE(stored_json::is_written_metadata(text)) << text;

  // Joined, the two halves make a record with all ten keys in one fixed order and null for the
  // fields without a value. Rows below depart from that in small ways, such as series moved ahead
  // of identifiers, a space after a number, or a last brace cut off.
  const std::string kTail = R"(,"identifiers":[],"series":null,"series_index":null,"tags":[],"published":null})";
  const std::string kHead = R"({"title":"T","authors":[],"language":null,"publisher":null,"description":null)";
  const std::string others[] = {
      R"({"title":"\u00e9","authors":[],"language":null,"publisher":null,"description":null)" + kTail,
      R"({"title":"\/","authors":[],"language":null,"publisher":null,"description":null)" + kTail,
      R"({"title":"\u0041","authors":[],"language":null,"publisher":null,"description":null)" + kTail,
      R"({"title":"\u001F","authors":[],"language":null,"publisher":null,"description":null)" + kTail,
      R"({"title":"\u000a","authors":[],"language":null,"publisher":null,"description":null)" + kTail,
      R"({"title":"\ud83d\ude00","authors":[],"language":null,"publisher":null,"description":null)" + kTail,
      "{\"title\":\"tab\there\",\"authors\":[],\"language\":null,\"publisher\":null,\"description\":null" + kTail,
      "{\"title\":\"bad \xff\",\"authors\":[],\"language\":null,\"publisher\":null,\"description\":null" + kTail,
      kHead + R"(,"identifiers":[],"series":null,"series_index":3,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":2.50,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":-3,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":1e400,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":2.5 ,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[ ],"series":null,"series_index":null,"tags":[],"published":null})",
      kHead + R"(,"identifiers":["a",],"series":null,"series_index":null,"tags":[],"published":null})",
      kHead + R"(,"series":null,"identifiers":[],"series_index":null,"tags":[],"published":null})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":null,"tags":[]})",
      kHead + R"(,"identifiers":[],"series":null,"series_index":null,"tags":[],"published":null,"x":1})",
      kHead + kTail + " ",
      kHead + kTail.substr(0, kTail.size() - 1),
      R"({"title":"T","authors":[],"identifiers":[],"tags":[]})",
      "[\"T\",[],null,null,null,[],null,null,[],null]",
      "",
  };
  for (const std::string& text : others) {
    EXPECT_FALSE(stored_json::is_written_metadata(text)) << text;
    // Where the text reads at all, its record writes differently: none was passed over.
    if (auto read = parse_metadata(text); read.ok()) {
      EXPECT_NE(*metadata_json(*read), text) << text;
    }
  }
  // Special bytes at every place within and across the sixteen- and eight-byte steps.
  for (std::string special : {"\"", "\\", "\n", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
    // Forty places cover each remainder of sixteen at least twice, and the nineteen letters after
    // the special byte are enough for one more sixteen-byte step.
    for (int at = 0; at < 40; ++at) {
      // The author is the special text alone, so it is also met in a string too short for any
      // block step.
      Metadata metadata{.title = std::string(at, 'a') + special + std::string(19, 'b'), .authors = {special}};
      std::string text = *metadata_json(metadata);
      EXPECT_TRUE(stored_json::is_written_metadata(text)) << text;
      // The opening {"title":" is 10 bytes and each a is written as itself, so the byte lands just
      // before the special one: at place 3, at index 13. 0xFF never occurs in UTF-8, so this one
      // byte must spoil a text that was accepted a line earlier.
      text.insert(10 + static_cast<std::size_t>(at), "\xff");
      EXPECT_FALSE(stored_json::is_written_metadata(text)) << text;
    }
  }
}

// The list's writing of a stored text without the record: whatever the quick reader
// takes comes out as writing its record gives, and the rest is left to the strict reader.
TEST(StoredJsonScan, WritesWhatTheQuickReaderReads) {
  const std::string kBase = R"("authors":["A"],"identifiers":[],"tags":[])";
  // No row says whether it should be taken, since the loop requires the two quick functions to
  // agree on that.
  std::vector<std::string> texts = {
      "{\"title\":\"T\"," + kBase + "}",
      " \n{ \"title\" : \"T\" , " + kBase + " }\t",
      R"({"title":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00\u0001\u001F","authors":[],"identifiers":[],"tags":[]})",
      // As sync stores a book: every key, in alphabetical order.
      R"({"authors":["Ann","B\u00f3"],"description":"Line\none","identifiers":["isbn:1"],"language":"pl",)"
      R"("published":"1965","publisher":null,"series":"S","series_index":3,"tags":["a","b"],"title":"Sa\/ga"})",
      R"({"authors":[ "A" , "B" ],"identifiers":[ ],"tags":[],"title":"T","series_index":-0.0})",
      "{\"title\":\"T\"," + kBase + ",\"series_index\":1e-7}",
      "{\"title\":\"T\"," + kBase + ",\"series_index\":0.30000000000000004}",
      "{\"title\":\"Zażółć ✓ 😀\"," + kBase + ",\"language\":null,\"series\":\"S\",\"series_index\":2.5}",
      "{\"title\":\"T\"," + kBase + ",\"series_index\":-3}",
      "{\"title\":\"T\"," + kBase + ",\"series_index\":1e400}",
      "{\"title\":\"T\"," + kBase + ",\"series_index\":\"1\"}",
      "{\"title\":\"T\"," + kBase + ",\"rating\":5}",
      "{\"title\":\"T\",\"title\":\"U\"," + kBase + "}",
      "{\"title\":\"T\"," + kBase + ",\"tags\":[]}",
      R"({"title":"\ud83d","authors":[],"identifiers":[],"tags":[]})",
      "{\"title\":\"bad \xff\"," + kBase + "}",
      "{\"title\":\"tab\there\"," + kBase + "}",
      "{\"title\":null," + kBase + "}",
      "{\"title\":\"T\",\"authors\":[\"A\",]," + kBase.substr(kBase.find("\"identifiers")) + "}",
      R"({"title":"T","authors":[],"identifiers":[]})",
      "{\"title\":\"T\"," + kBase + "} x",
      "[\"T\",[],null,null,null,[],null,null,[],null]",
      "{}",
      "",
  };
  // Already in the written form, with an escaped quote and a control character, unlike the
  // hand-made texts before it.
  Metadata rich{.title = "Rich \"one\"", .authors = {"Ann"}, .tags = {"x"}};
  rich.description = "d\x01";
  rich.series_index = 4.25;
  texts.push_back(*metadata_json(rich));
  // Reused for every text, long or short, so anything left from an earlier one would show as a
  // difference. Each result is compared before the next call.
  stored_json::MetadataScratch scratch;
  int rewritten = 0;
  for (const std::string& text : texts) {
    std::optional<Metadata> quick = stored_json::scan_metadata(text);
    std::optional<std::string_view> written = stored_json::written_metadata(text, scratch);
    ASSERT_EQ(written.has_value(), quick.has_value()) << text;
    if (!quick) continue;
    EXPECT_EQ(*written, *metadata_json(*quick)) << text;
    // A result starting at the text's own first byte is the stored text handed back; any other was
    // written out anew.
    if (written->data() != text.data()) ++rewritten;
  }
  // Without this floor the loop would also pass if both functions refused every text or nothing
  // ever needed rewriting.
  EXPECT_GE(rewritten, 7);
}

TEST(StoredJsonScan, PositionsAgreeToo) {
  // The offset must fit 32 unsigned bits: 4294967295 is 2^32 - 1 and is taken, one more is
  // refused. It must also be written as an integer, so 1.0 is refused, while progress may be 0 or
  // 0.5. Keys may come in another order, but all three are needed and a fourth is refused.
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
    if (quick) {
      EXPECT_EQ(*quick, *decode_json_text<ReadingPosition>(text)) << text;
    }
  }
}

}  // namespace
}  // namespace kesta
