/*
 * Checks two ways of cutting text down: dropping or replacing characters that a package document
 * cannot carry, and shortening a string to a byte limit without splitting a character.
 */
#include "core/text/xml_text.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace kesta {
namespace {

TEST(KeptText, LeavesOutWhatAPackageDocumentCannotCarry) {
  struct Case {
    const char* shows;
    std::string text;
    std::string kept;
  };
  // Some literals are split because a hex escape swallows every hex digit after it: "\x01b" would
  // be one escape, not two characters. The length 7 keeps the NUL inside its text, where a plain
  // literal would end.
  const Case cases[] = {
      {"plain text stays", "Dune: Messiah & <more>", "Dune: Messiah & <more>"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"C0 controls go",
       std::string("a\x01"
                   "b\x1F"
                   "c\0"
                   "d",
                   7),
       "abcd"},
      {"vertical tab and form feed go",
       "a\x0B\x0C"
       "b",
       "ab"},
      {"a carriage return becomes a line feed, as XML reads it", "a\r\nb\rc", "a\nb\nc"},
      {"DEL and the C1 controls go, U+0085 among them",
       "a\x7F"
       "b\xC2\x80"
       "c\xC2\x85"
       "d\xC2\x9F"
       "e",
       "abcde"},
      {"U+00A0 stays",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"U+FFFE and U+FFFF go",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF"
       "c",
       "abc"},
      {"U+FFFD and other noncharacters stay", "\xEF\xBF\xBD\xEF\xB7\x90", "\xEF\xBF\xBD\xEF\xB7\x90"},
      {"astral characters stay", "\xF0\x9F\x93\x9A", "\xF0\x9F\x93\x9A"},
      {"bytes that are not UTF-8 become U+FFFD",
       "a\xFF"
       "b\xED\xA0\x80",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept_text(c.text), c.kept) << c.shows;
    // The predicate has to be true for exactly those texts that kept_text changes, so both must be
    // altered together.
    EXPECT_EQ(needs_keeping(c.text), c.text != c.kept) << c.shows;
  }
}

TEST(Utf8Prefix, CutsAtACharacterBoundary) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9A";  // a é € 📚: 1 + 2 + 3 + 4 bytes
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a\xC3\xA9"},
      {5, "a\xC3\xA9"},
      {6, "a\xC3\xA9\xE2\x82\xAC"},
      {9, "a\xC3\xA9\xE2\x82\xAC"},
      {10, text},
      {100, text},
  };
  // With limit 5, only two of the euro sign's three bytes would fit behind the three bytes of
  // "aé", so the cut falls back to 3. A limit past the 10 bytes gives the whole text.
  for (const auto& [limit, prefix] : cases) EXPECT_EQ(utf8_prefix(text, limit), prefix) << limit;
}

}  // namespace
}  // namespace kesta
