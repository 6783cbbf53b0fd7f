/*
 * Runs one table through both percent decoders: well-formed text must give the same bytes from
 * each, while a broken escape makes the strict one return nothing and the lenient one keep it as
 * written.
 */
#include <gtest/gtest.h>

#include "core/text/percent_escapes.h"

namespace kesta {
namespace {

TEST(PercentEscapes, StrictRefusesWhatLenientKeepsAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;
    std::string lenient;
  };
  // In "%zz%41" the lenient decoder keeps "%zz" and still turns "%41" into "A"; in "%%41" the
  // first "%" stays and the second opens an escape.
  const Case cases[] = {
      {"a%20b%C3%a9", "a b\xC3\xA9", "a b\xC3\xA9"},
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"%2F%2e%2E", "/..", "/.."},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%zz%41", std::nullopt, "%zzA"},
      {"%%41", std::nullopt, "%A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode_strict(c.text), c.strict) << c.text;
    EXPECT_EQ(percent_decode_lenient(c.text), c.lenient) << c.text;
  }
}

}  // namespace
}  // namespace kesta
