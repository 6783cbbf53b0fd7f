#include <gtest/gtest.h>

#include "core/text/debug_quote.h"
#include "core/text/path_text.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace kesta {
namespace {

TEST(Unicode, TrimRemovesWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u0085", "x"},
      // Not White_Space: zero-width space, byte-order mark, information separators.
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"\x1Fx\x1C", "\x1Fx\x1C"},
      {"   ", ""},
      {"", ""},
      {"\xff x \xff", "\xff x \xff"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text), trimmed) << text;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a\u3000"), "  a");
}

TEST(Unicode, LowerCasingIsFullAndLanguageNeutral) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tolkien", "tolkien"},
      {"ZAŻÓŁĆ", "zażółć"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // final sigma at each word's end
      {"İstanbul", "i\u0307stanbul"},
      {"ÆSIR Ǆ", "æsir ǆ"},
      {"a\xff"
       "B",
       "a\uFFFDb"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(to_lower(text), lower) << text;
}

TEST(Unicode, LossyUtf8ReplacesEachBrokenSequenceOnce) {
  EXPECT_EQ(lossy_utf8("plain é"), "plain é");
  EXPECT_EQ(lossy_utf8("a\xE2\x82z"), "a\uFFFDz");              // a cut three-byte sequence
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\uFFFD\uFFFD");            // an overlong form
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/b\xF6k.epub")), "/tmp/b\uFFFDk.epub");
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
}

TEST(Unicode, Utf8CheckFindsABadSequenceAnywhereInLongText) {
  // Long ASCII texts are checked several bytes at a time: a bad or good sequence must
  // be judged alike at every offset, the text's last bytes included.
  const std::string ascii(40, 'a');
  for (std::size_t at = 0; at + 3 <= ascii.size(); ++at) {
    std::string text = ascii;
    text.replace(at, 3, "\xE2\x82\xAC");  // the euro sign
    EXPECT_TRUE(is_valid_utf8(text)) << at;
    text[at + 2] = 'z';  // cut short
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text = ascii;
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
  }
  EXPECT_FALSE(is_valid_utf8(ascii + "\xC3"));
}

TEST(Unicode, DebugQuotingEscapesWhatDoesNotPrint) {
  EXPECT_EQ(debug_quoted("boom"), "\"boom\"");
  EXPECT_EQ(debug_quoted("say \"hi\"\\ it's"), R"("say \"hi\"\\ it's")");
  EXPECT_EQ(debug_quoted(std::string("\t\n\r\0\x01\x7f", 6)), R"("\t\n\r\0\u{1}\u{7f}")");
  EXPECT_EQ(debug_quoted("é\u200B\u00A0 x"), "\"é\\u{200b}\\u{a0} x\"");
  EXPECT_EQ(debug_quoted("e\u0301"), "\"e\\u{301}\"");
}

}  // namespace
}  // namespace kesta
