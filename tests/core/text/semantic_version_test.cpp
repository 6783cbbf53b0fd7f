/*
 * Checks which texts parse as a version and how parsed versions compare. The parsing table asks
 * only whether a value comes back; the ordering test feeds parsed values to the comparison, so it
 * stops early if a listed version is refused.
 */
#include "core/text/semantic_version.h"

#include <gtest/gtest.h>

namespace kesta {
namespace {

TEST(SemanticVersion, OnlyPlainVersionsAreRead) {
  struct Case {
    const char* text;
    bool read;
  };
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, so the row after it, one
  // larger, is refused. The whole text has to match: a leading blank, a trailing line feed or a
  // path around the version is enough to refuse it.
  const Case cases[] = {
      {"1.4.0", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.4.0-rc.1", true},
      {"1.4.0-alpha-2.x", true},
      {"1.4.0+build.7", true},
      {"1.4.0-rc.1+20261214", true},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},  // does not fit
      {"1.4", false},
      {"1.4.0.0", false},
      {"01.4.0", false},  // leading zero
      {"1.4.0-01", false},
      {"1.4.0-", false},
      {"1.4.0+", false},
      {"1.4.0-rc..1", false},
      {"v1.4.0", false},
      {" 1.4.0", false},
      {"1.4.0\n", false},
      {"../../1.4.0", false},
      {"1.4.0/../../x", false},
      {"1.4.0-../x", false},
      {"1.4.0+a/b", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.read) << c.text;
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
  // Each version is older than the next one.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  // Neighbours are compared in both directions. "beta.2" before "beta.11" and "1.2.0" before
  // "1.10.0" hold only if numbers compare by value, not as text.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto older = parse_semantic_version(ordered[i]);
    auto newer = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(older && newer) << ordered[i];
    EXPECT_EQ(compare_versions(*older, *newer), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_versions(*newer, *older), std::strong_ordering::greater) << ordered[i + 1];
  }
  // Build metadata does not count.
  EXPECT_EQ(compare_versions(*parse_semantic_version("1.4.0+a"), *parse_semantic_version("1.4.0+b")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace kesta
