/*
 * Checks a reader that hands out one XML event per call, each with the byte span it came from, and
 * the helpers for what an event carries. Attributes stay raw text inside a tag's event until an
 * AttributeReader walks them, and text keeps its references until it is unescaped. Two functions
 * here turn the events and the attributes into lists of strings that the tests compare whole. A
 * markup error ends the reading for good, while a bad attribute is reported and the next one is
 * still read.
 */
#include "core/xml/xml_reader.h"

#include <gtest/gtest.h>

namespace kesta::xml {
namespace {

// Every event as "Kind[at,after]payload", until the end or the first error.
std::vector<std::string> events(std::string_view text, std::string* error = nullptr) {
  // Indexed by the numeric value of the event kind, so the names must stand in the enum's order.
  static const char* kNames[] = {"Start", "End", "Empty", "Text", "CData", "Comment", "Decl", "PI", "DocType", "Eof"};
  std::vector<std::string> out;
  XmlReader reader(text);
  while (true) {
    auto e = reader.next();
    // The events read before the error are still returned. The loop has to end here, since a
    // failed reader fails again on each later call and Eof would not come.
    if (!e.ok()) {
      if (error) *error = e.error().display();
      return out;
    }
    std::string line = std::string(kNames[static_cast<int>(e->kind)]) + "[" + std::to_string(e->at) + "," +
                       std::to_string(e->after) + "]";
    // Empty parts leave no trace in the line, so an event without name, attributes and content is
    // its kind and span alone, as in "Eof[220,220]".
    if (!e->name.empty()) line += std::string(e->name);
    if (!e->attributes.empty()) line += "{" + std::string(e->attributes) + "}";
    if (!e->content.empty()) line += "'" + std::string(e->content) + "'";
    out.push_back(line);
    if (e->kind == EventKind::Eof) return out;
  }
}

TEST(XmlReader, GivesEveryEventWithItsByteSpan) {
  std::string_view doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE package [ <!ENTITY e \"x>y\"> <!ELEMENT a (#PCDATA)> ]>"
      "<opf:package a='1' b=\"x>y\"><!-- note --><?pi data?>"
      "<dc:title>A &amp; B</dc:title><meta name=\"cover\"/><![CDATA[<raw>]]></opf:package>";
  // Spans are half-open and count bytes of the original text, so the byte order mark comes back as
  // text instead of vanishing: it takes 0 to 3, and the 21 bytes of the declaration then end at
  // 24. The ">" inside the quoted "x>y" ends neither the document type nor the start tag.
  std::vector<std::string> expected = {
      "Text[0,3]'\xEF\xBB\xBF'",
      "Decl[3,24]'xml version=\"1.0\"'",
      "Text[24,25]'\n'",
      "DocType[25,88]' package [ <!ENTITY e \"x>y\"> <!ELEMENT a (#PCDATA)> ]'",
      "Start[88,115]opf:package{ a='1' b=\"x>y\"}",
      "Comment[115,128]' note '",
      "PI[128,139]'pi data'",
      "Start[139,149]dc:title",
      "Text[149,158]'A &amp; B'",
      "End[158,169]dc:title",
      "Empty[169,189]meta{ name=\"cover\"}",
      "CData[189,206]'<raw>'",
      "End[206,220]opf:package",
      "Eof[220,220]",
  };
  EXPECT_EQ(events(doc), expected);
}

TEST(XmlReader, SpansCoverExactlyTheMarkup) {
  std::string doc = "<a>\n  <b x=\"1\"/>\n  <c>t</c>\n</a>";
  XmlReader reader(doc);
  std::string rebuilt;
  while (true) {
    auto e = reader.next();
    ASSERT_TRUE(e.ok());
    if (e->kind == EventKind::Eof) break;
    // Joined spans must give back the document byte for byte; a gap, an overlap or a dropped run
    // of blanks between tags would show. substr takes a length, hence the subtraction.
    rebuilt += doc.substr(e->at, e->after - e->at);
  }
  EXPECT_EQ(rebuilt, doc);
}

TEST(XmlReader, RefusesMismatchedAndUnclosedMarkup) {
  struct Case {
    std::string_view doc;
    std::string error;
  };
  // The byte in a message is where the faulty markup begins: in "<a><b></a>" the two opening tags
  // take six bytes, so the closing tag is at byte 6. In "a < b" the "<" opens a tag although a
  // blank follows, and that tag never ends.
  std::vector<Case> cases = {
      {"<a><b></a>", "xml error: the closing tag </a> at byte 6 does not match </b>"},
      {"<a></a></a>", "xml error: the closing tag </a> at byte 7 closes no element"},
      {"</x>", "xml error: the closing tag </x> at byte 0 closes no element"},
      {"<a><!-- open", "xml error: a comment starting at byte 3 is not closed"},
      {"<a><![CDATA[x", "xml error: a CDATA section starting at byte 3 is not closed"},
      {"<a b=\"1", "xml error: the tag starting at byte 0 is not closed"},
      {"<a></a", "xml error: the closing tag starting at byte 3 is not closed"},
      {"<?pi", "xml error: a processing instruction starting at byte 0 is not closed"},
      {"<!DOCTYPE x [ <!ENTITY a 'b'>", "xml error: the document type declaration starting at byte 0 is not closed"},
      {"<!ELEMENT x>", "xml error: unknown markup '<!' at byte 0"},
      {"a < b", "xml error: the tag starting at byte 2 is not closed"},
      {"<>x", "xml error: a tag without a name at byte 0"},
  };
  for (const Case& c : cases) {
    std::string error;
    events(c.doc, &error);
    EXPECT_EQ(error, c.error) << c.doc;
  }
  // Elements still open at the end are no error; the package reader decides what matters.
  EXPECT_EQ(events("<a><b>").back(), "Eof[6,6]");
  // Once failed, the reader keeps failing.
  XmlReader reader("</x><a/>");
  EXPECT_FALSE(reader.next().ok());
  // Asking again must not carry on with the well-formed "<a/>" behind the bad tag.
  EXPECT_FALSE(reader.next().ok());
}

std::vector<std::string> attributes(std::string_view text) {
  std::vector<std::string> out;
  AttributeReader reader(text);
  // An empty optional means the end of the text and stops the loop. A bad or repeated attribute is
  // an item of its own, with a problem and a message, so the loop goes on after it.
  while (auto a = reader.next()) {
    if (a->ok())
      out.push_back(std::string(a->name) + "=" + std::string(a->value));
    else
      out.push_back((a->problem == Attribute::Problem::Duplicate ? "dup:" : "bad:") + a->message);
  }
  return out;
}

TEST(XmlReader, ReadsAttributesOneByOneAndReportsBadOnesWithoutStopping) {
  EXPECT_EQ(attributes(" a=\"1\" b='2' c = \"3\"\n\td=\"x&amp;y\" "),
            (std::vector<std::string>{"a=1", "b=2", "c=3", "d=x&amp;y"}));
  // Repeats are judged by the full name: "opf:id" does not clash with "id", though their local
  // names are the same.
  EXPECT_EQ(attributes(" id=\"a\" id=\"b\" opf:id=\"c\""),
            (std::vector<std::string>{"id=a", "dup:attribute 'id' is repeated", "opf:id=c"}));
  // After "x=1" the reader picks up again at y="ok". The open quote of z has no end to resume
  // from, so it comes last.
  EXPECT_EQ(attributes(" alone x=1 y=\"ok\" =\"v\" z=\"open"),
            (std::vector<std::string>{
                "bad:attribute 'alone' has no value", "bad:the value of attribute 'x' is not in quotes", "y=ok",
                "bad:an attribute value without a name", "bad:the value of attribute 'z' has no closing quote"}));
  EXPECT_EQ(attributes(""), std::vector<std::string>{});
  Attribute a{.name = "opf:role"};
  EXPECT_EQ(a.local_name(), "role");
  // The cut is at the first colon, so a second one stays in the local name.
  EXPECT_EQ(local_name("a:b:c"), "b:c");
  EXPECT_EQ(local_name("title"), "title");
}

TEST(XmlReader, FindsRepeatedAttributesInTagsWithManyOfThem) {
  // Many attributes are checked through a set: repeats before and after the switch to
  // it are found alike, and every name met once is accepted.
  for (int count : {3, 16, 17, 18, 200}) {
    std::string text;
    // For count 3 the text holds a0, a1 and a2, then a0 and a2 again: five items, hence the count
    // + 2 below.
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"v\"";
    text += " a0=\"again\" a" + std::to_string(count - 1) + "=\"again\"";
    std::vector<std::string> read = attributes(text);
    // This must stop the test on a mismatch, because the lines below index up to count + 1.
    ASSERT_EQ(read.size(), static_cast<size_t>(count + 2)) << count;
    for (int i = 0; i < count; ++i) EXPECT_EQ(read[i], "a" + std::to_string(i) + "=v") << count;
    EXPECT_EQ(read[count], "dup:attribute 'a0' is repeated") << count;
    EXPECT_EQ(read[count + 1], "dup:attribute 'a" + std::to_string(count - 1) + "' is repeated") << count;
  }
}

TEST(XmlReader, UnescapesPredefinedEntitiesAndCharacterReferences) {
  EXPECT_EQ(*unescape("a &lt;b&gt; &amp; &apos;c&quot;"), "a <b> & 'c\"");
  EXPECT_EQ(*unescape("&#233;&#xE9;&#x1F600;"), "éé\xF0\x9F\x98\x80");
  EXPECT_EQ(*unescape("no references"), "no references");
  struct Case {
    std::string_view raw;
    std::string error;
  };
  // 1114112 is 0x110000, one past the last code point, and D800 is a surrogate. XML allows only a
  // lower-case "x" in a hex reference, so "&#X41;" is refused here, although html_to_text accepts
  // "&#Xe9;".
  std::vector<Case> refused = {
      {"&nbsp;", "xml error: unrecognized entity &nbsp;"},
      {"&AMP;", "xml error: unrecognized entity &AMP;"},
      {"AT&T", "xml error: an entity reference at byte 2 is not terminated"},
      {"&#xD800;", "xml error: invalid character reference &#xD800;"},
      {"&#1114112;", "xml error: invalid character reference &#1114112;"},
      {"&#0;", "xml error: invalid character reference &#0;"},
      {"&#X41;", "xml error: invalid character reference &#X41;"},
      {"&#+65;", "xml error: invalid character reference &#+65;"},
      {"&#;", "xml error: invalid character reference &#;"},
      {"&;", "xml error: unrecognized entity &;"},
  };
  for (const Case& c : refused) {
    auto r = unescape(c.raw);
    ASSERT_FALSE(r.ok()) << c.raw;
    EXPECT_EQ(r.error().display(), c.error);
  }
  // It is all or nothing: one unknown entity gives back the whole raw text, so the "&amp;" beside
  // it stays escaped too.
  EXPECT_EQ(unescape_or_raw("x &nbsp; &amp; y"), "x &nbsp; &amp; y");
  EXPECT_EQ(unescape_or_raw("x &amp; y"), "x & y");
}

TEST(XmlReader, NeverExpandsEntitiesDeclaredInTheDocument) {
  std::string_view doc =
      "<!DOCTYPE p [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"><!ENTITY big \"aaaaaaaa\">]><p>&xxe;&big;</p>";
  XmlReader reader(doc);
  std::string text;
  while (true) {
    auto e = reader.next();
    ASSERT_TRUE(e.ok());
    if (e->kind == EventKind::Eof) break;
    // The content is added as the reader gives it, with references unresolved, so the two names
    // must come out as they were written.
    if (e->kind == EventKind::Text) text += e->content;
  }
  EXPECT_EQ(text, "&xxe;&big;");
  // The names declared in the document type are unknown to unescape as well, so they are refused
  // just like "&nbsp;".
  EXPECT_FALSE(unescape(text).ok());
}

}  // namespace
}  // namespace kesta::xml
