/*
 * Checks how an XML document is read up to its first element: which declarations, comments,
 * processing instructions and document types are accepted, and which make the reader return
 * nothing. The first test uses the default mode, where an internal subset ends the reading. The
 * second asks for the subset to be read through, so the root behind it is named, and then reads
 * the same text in the default mode to check that it still reports the subset.
 */
#include "core/xml/xml_prologue.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_images.h"

namespace kesta::xml {
namespace {

// What the reader makes of a prologue, as a short text: "unread", "subset" or the root's name.
std::string reading(std::string_view text) {
  std::optional<Prologue> prologue = read_prologue(text);
  if (!prologue) return "unread";
  // This has to come before the root is used: in the default mode a prologue with a subset is
  // reported as such, whatever its root holds.
  if (prologue->internal_subset) return "subset";
  return std::string(prologue->root);
}

// The encoding rows follow from reading raw bytes. In the Latin, windows-1250 and KOI8-R sets an
// ASCII byte always means its ASCII character, so markup can be found without decoding. In
// Shift_JIS and ISO-2022-JP a byte in the ASCII range can be part of a two-byte character, so a
// "<" or a quote could not be told apart from text.
TEST(XmlPrologue, IsReadAsAParserReadsIt) {
  // Rows that end in this root have a well-formed first element, so an "unread" there comes from
  // what stands before it. Its double quotes matter too: in the row with the unclosed literal, the
  // literal runs on to the root's first double quote, and "http:" then follows where only a subset
  // or ">" may.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  struct Case {
    const char* shows;
    std::string text;
    const char* read;
  };
  // Marks inside literals and comments must not count. In SYSTEM 'a>b' the document type ends at
  // the second ">"; stopping at the first would leave "b'>" as stray text before the root. The
  // length 14 for the UTF-16 row is two bytes for the mark and two for each of six characters, and
  // keeps the NULs in. The last row fills its comment with as many dashes as the limit has bytes,
  // so the closing mark lies beyond it.
  const Case cases[] = {
      {"a bare drawing", svg, "svg"},
      {"an empty root", "<svg/>", "svg"},
      {"a byte order mark, a declaration, a comment and a PI",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!-- a > b --><?target x > y ?>" +
           svg,
       "svg"},
      {"the public SVG 1.1 document type",
       "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n" + svg,
       "svg"},
      {"a system literal holding \">\" in single quotes", "<!DOCTYPE svg SYSTEM 'a>b'>" + svg, "svg"},
      {"a document type in a comment", "<!-- <!DOCTYPE svg [<!ENTITY a \"b\">]> -->" + svg, "svg"},
      {"a comment of dashes", "<!---->" + svg, "svg"},
      {"another first element", "<html><svg/></html>", "html"},
      {"a prefixed first element", "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"/>", "s:svg"},
      {"a plain internal subset", "<!DOCTYPE svg [<!ENTITY a \"b\">]>" + svg, "subset"},
      {"a subset right after the name", "<!DOCTYPE svg[]>" + svg, "subset"},
      {"a subset after a system literal holding \"<!--\"", "<!DOCTYPE svg SYSTEM \"<!--\" []><!-- -->" + svg, "subset"},
      {"a subset after a public identifier", "<!DOCTYPE svg PUBLIC \"p\" \"s\" [ ]>" + svg, "subset"},
      {"an entity value holding \"><svg \"", test::entity_bomb_svg(), "subset"},
      {"an entity value holding \"]>\" and \"<!--\"", test::entity_bomb_svg("]><!-- -->"), "subset"},
      {"a lower-case document type", "<!doctype svg [<!ENTITY a \"b\">]>" + svg, "unread"},
      {"two document types", "<!DOCTYPE svg><!DOCTYPE svg>" + svg, "unread"},
      {"a public identifier without its system literal", "<!DOCTYPE svg PUBLIC \"p\">" + svg, "unread"},
      {"something else after the external identifier", "<!DOCTYPE svg SYSTEM \"s\" x>" + svg, "unread"},
      {"an unclosed literal", "<!DOCTYPE svg SYSTEM \"s>" + svg, "unread"},
      {"a CDATA section before the first element", "<![CDATA[x]]>" + svg, "unread"},
      {"an unclosed comment", "<!-- " + svg, "unread"},
      {"a declaration after a comment", "<!-- c --><?xml version=\"1.0\"?>" + svg, "unread"},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + svg, "unread"},
      {"ISO-2022-JP declared in capitals", "<?xml version=\"1.0\" ENCODING='iso-2022-jp'?>" + svg, "unread"},
      {"Latin-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?>" + svg, "svg"},
      {"Latin-2 declared", "<?xml version='1.0' encoding='ISO-8859-2'?>" + svg, "svg"},
      {"Central European Windows declared", "<?xml version='1.0' encoding='windows-1250'?>" + svg, "svg"},
      {"Cyrillic KOI8-R declared", "<?xml version='1.0' encoding='KOI8-R'?>" + svg, "svg"},
      {"Shift_JIS declared", "<?xml version='1.0' encoding='Shift_JIS'?>" + svg, "unread"},
      {"a UTF-16 byte order mark", std::string("\xFF\xFE<\0s\0v\0g\0/\0>\0", 14), "unread"},
      {"text first", "drawing" + svg, "unread"},
      {"a cut first tag", "<svg", "unread"},
      {"nothing", "", "unread"},
      {"a comment longer than any real prologue", "<!--" + std::string(kMaxPrologueBytes, '-') + "-->" + svg, "unread"},
  };
  for (const Case& c : cases) EXPECT_EQ(reading(c.text), c.read) << c.shows;
}

// Read through its internal subset, a prologue names its first element: the subset's
// declarations are stepped over by their markup (literals may hold ">", "]" and "<!--"),
// never expanded.
TEST(XmlPrologue, IsReadThroughItsInternalSubsetWhenAsked) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  struct Case {
    const char* shows;
    std::string text;
    const char* read;
  };
  // In the row with comments, a PI and a reference, the "]>" inside the comment and the one inside
  // "<?pi ]> ?>" are both stepped over, and the subset ends at the "]" after "%p;". The literal
  // opened in 'b>]> is never closed, because the root behind it holds only double quotes. The
  // oversized row makes an entity value as long as the limit itself, so the end of the subset
  // cannot be reached.
  const Case cases[] = {
      {"no subset", "<!DOCTYPE svg SYSTEM 's'>" + svg, "svg"},
      {"Illustrator's namespace entities", test::illustrator_svg(), "subset svg"},
      {"an entity bomb", test::entity_bomb_svg(), "subset svg"},
      {"an entity value holding \"]>\" and \"<!--\"", test::entity_bomb_svg("]><!-- -->"), "subset svg"},
      {"an empty subset", "<!DOCTYPE svg[]>" + svg, "subset svg"},
      {"comments, a PI and a parameter entity reference",
       "<!DOCTYPE svg [ <!-- ]> --> <?pi ]> ?> <!ENTITY % p SYSTEM 'p'> %p; ]>" + svg, "subset svg"},
      {"another first element after a subset", "<!DOCTYPE html [<!ENTITY a 'b'>]><html/>", "subset html"},
      {"blanks before the closing mark", "<!DOCTYPE svg [<!ENTITY a 'b'>] \n >" + svg, "subset svg"},
      {"an unclosed subset", "<!DOCTYPE svg [<!ENTITY a 'b'>" + svg, "unread"},
      {"an unclosed literal in the subset", "<!DOCTYPE svg [<!ENTITY a 'b>]>" + svg, "unread"},
      {"text in the subset", "<!DOCTYPE svg [ text ]>" + svg, "unread"},
      {"an element in the subset", "<!DOCTYPE svg [" + svg + "]>" + svg, "unread"},
      {"something after the subset", "<!DOCTYPE svg [] x>" + svg, "unread"},
      {"a subset longer than any real prologue",
       "<!DOCTYPE svg [<!ENTITY a '" + std::string(kMaxPrologueBytes, 'a') + "'>]>" + svg, "unread"},
  };
  for (const Case& c : cases) {
    // The three outcomes are kept apart in one string: "subset svg" proves both that the subset
    // was noticed and that the element after it was found, while a bare name means there was no
    // subset.
    std::optional<Prologue> prologue = read_prologue(c.text, Subset::read_through);
    std::string read = !prologue                   ? "unread"
                       : prologue->internal_subset ? "subset " + std::string(prologue->root)
                                                   : std::string(prologue->root);
    EXPECT_EQ(read, c.read) << c.shows;
    // Read as the web view's gatekeeper reads it, the same text stops at its subset.
    if (prologue && prologue->internal_subset) {
      EXPECT_EQ(reading(c.text), "subset") << c.shows;
    }
  }
}

}  // namespace
}  // namespace kesta::xml
