/*
 * Checks two helpers that take untidy text: one cuts a date off its start, the other turns HTML
 * into plain text with line breaks, resolved references and tidied blanks. Each test walks a table
 * of inputs and expected outputs and prints the input on failure. The three HTML tests go through
 * the same function, so a change to its handling of blanks can also show up in the tag and
 * reference tables.
 */
#include <gtest/gtest.h>

#include "core/text/date_prefix.h"
#include "core/text/html_to_text.h"

namespace kesta {
namespace {

TEST(DatePrefix, TakesTheLongestDateFormAtTheStart) {
  // The result falls back one part at a time: "1965-08-32" has no valid day and gives "1965-08",
  // "1965-13-01" has no valid month and gives "1965". A day of 31 passes whatever the month, as
  // "2021-02-31" shows, and a year below 1000 gives nothing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1965", "1965"},
      {" 1965-08-01T10:00:00+02:00 ", "1965-08-01"},
      {"\u30001965-08\u00A0", "1965-08"},
      {"1965-08-1", "1965-08"},
      {"1965-08-32", "1965-08"},
      {"1965-08-00", "1965-08"},
      {"1965-00-10", "1965"},
      {"1965-13-01", "1965"},
      {"1965-8-1", "1965"},
      {"1965/08/01", "1965"},
      {"19650801", "1965"},
      {"1965 August", "1965"},
      {"2021-02-31", "2021-02-31"},
      {"9999-12-31", "9999-12-31"},
      {"1000", "1000"},
      {"0999", std::nullopt},
      {"999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"circa 1900", std::nullopt},
      {"19a5", std::nullopt},
      {"１９６５", std::nullopt},  // full-width digits are not ASCII digits
  };
  for (const auto& [text, prefix] : cases) EXPECT_EQ(date_prefix(text), prefix) << text;
}

TEST(HtmlToText, TagsBecomeBreaks) {
  // Neighbouring block tags give one blank line between them, not one each, and a br gives a
  // single line feed. A "<" opens a tag even before a blank: in "1 < 2 and 3 > 2" all from "<" to
  // ">" goes, which leaves "1 2". Only the script tags themselves are dropped, not the text
  // between them, and h7 is no heading, so it breaks no line.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"Line one<br>Line two", "Line one\nLine two"},
      {"a<br/>b<BR class=x>c</br>d", "a\nb\nc\nd"},
      {"<ul><li>A</li><li>B</li></ul>", "A\n\nB"},
      {"<P>One</P>Two", "One\n\nTwo"},
      {"<h2>Title</h2>Body", "Title\n\nBody"},
      {"<div>a</div><blockquote>b</blockquote>c", "a\n\nb\n\nc"},
      {"<p>Open only", "Open only"},
      {"<b>bold</b> and <i>it</i>", "bold and it"},
      {"<script>x()</script>y", "x()y"},
      {"1 < 2 and 3 > 2", "1 2"},
      {"a <!-- note --> b", "a b"},
      {"a > b", "a > b"},
      {"unclosed <p", "unclosed"},
      {"<h7>x</h7>y", "xy"},
      {"", ""},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

TEST(HtmlToText, References) {
  // A reference that cannot be resolved stays as written, such as the surrogate U+D800 or 1114112,
  // which is 0x110000 and one past the last code point. What a reference yields is not read as
  // markup again, so "&lt;br&gt;" ends as the text "<br>" and not as a line break.
  const std::pair<std::string, std::string> cases[] = {
      {"a&nbsp;&nbsp;b", "a b"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"AT&T", "AT&T"},
      {"&copy; 2020", "&copy; 2020"},
      {"&AMP;", "&AMP;"},
      {"&#233;&#xE9;&#Xe9;&#00233;", "éééé"},
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;", "&#1114112;"},
      {"&#+65;", "&#+65;"},
      {"&#;&#x;&;", "&#;&#x;&;"},
      {"&verylongname;", "&verylongname;"},
      {"&lt;br&gt;", "<br>"},
      {"&quot;&apos;&mdash;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;&hellip;",
       "\"'\u2014\u2013\u2018\u2019\u201C\u201D\u2026"},
      {"x &amp", "x &amp"},
      // A bare "&" ends its reference at the first character no name holds, so the
      // markup after it is read as markup.
      {"<p>Q&A <i>time</i>.</p>", "Q&A time."},
      {"R&D<br>next", "R&D\nnext"},
      {"&amp<b>bold</b>", "&ampbold"},
      {"caf&\u00e9;", "caf&\u00e9;"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
  // U+0000 is a character like any other.
  EXPECT_EQ(html_to_text("a&#0;b"), std::string("a\0b", 3));
}

TEST(HtmlToText, BlanksAreTidied) {
  // Three line breaks in a row shrink to two, which is one blank line. A lone carriage return
  // counts as a blank, so "a\rb" becomes "a b".
  const std::pair<std::string, std::string> cases[] = {
      {"  several   spaces\tand\ttabs  ", "several spaces and tabs"},
      {"a\r\n\r\n\r\nb", "a\n\nb"},
      {"a\nb", "a\nb"},
      {"\n\n a \n\n\n", "a"},
      {"a\rb", "a b"},
      {"a\u00A0\u3000b", "a b"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

}  // namespace
}  // namespace kesta
