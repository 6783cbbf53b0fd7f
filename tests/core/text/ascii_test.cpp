#include "core/text/ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace kesta {
namespace {

TEST(FileNameParts, ExtensionAndStemFollowTheLastDot) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
    std::string stem;
  };
  const Case cases[] = {
      {"book.epub", "epub", "book"},                                // the common case
      {"a.b.EPUB", "EPUB", "a.b"},                                  // the last dot counts; case kept
      {"book", std::nullopt, "book"},                               // no dot
      {".epub", std::nullopt, ".epub"},                             // a hidden file: its only dot leads
      {"..", std::nullopt, ".."},                                   // the parent folder
      {".", std::nullopt, "."},                                     // the folder itself
      {"..epub", "epub", "."},                                      // a second dot is a real one
      {"book.", "", "book"},                                        // an empty extension is still one
      {"", std::nullopt, ""},                                       // nothing
      {"a b.tar.gz", "gz", "a b.tar"},                              // blanks are ordinary
      {"na\xC3\xAFve.\xC3\xA9pub", "\xC3\xA9pub", "na\xC3\xAFve"},  // bytes, not letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
  }
}

// The bare cut the rules above are made of, also for callers that take a leading dot
// as an extension's.
TEST(FileNameParts, SplitAtTheLastDotKeepsBothSides) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  const Case cases[] = {
      {"book.epub", std::pair{"book", "epub"}},  // the common case
      {"a.b.c", std::pair{"a.b", "c"}},          // the last dot counts
      {".png", std::pair{"", "png"}},            // a leading dot still cuts
      {"book.", std::pair{"book", ""}},          // nothing after it
      {"..", std::pair{".", ""}},                // the parent folder, cut as it is
      {"book", std::nullopt},                    // no dot
      {"", std::nullopt},                        // nothing
  };
  for (const Case& c : cases) {
    std::optional<NameAtDot> split = split_at_last_dot(c.name);
    ASSERT_EQ(split.has_value(), c.parts.has_value()) << c.name;
    if (!split) continue;
    EXPECT_EQ(split->before, c.parts->first) << c.name;
    EXPECT_EQ(split->after, c.parts->second) << c.name;
  }
}

TEST(FileNameParts, StoredPathsEndAtEitherSeparator) {
  EXPECT_EQ(stored_file_name("covers/ab/x.jpg"), "x.jpg");
  EXPECT_EQ(stored_file_name("C:\\lib\\covers\\u.jpeg"), "u.jpeg");
  EXPECT_EQ(stored_file_name("dir.d/file"), "file");
  EXPECT_EQ(stored_file_name("name"), "name");
  EXPECT_EQ(stored_file_name("dir/"), "");
}

TEST(AsciiCase, OnlyAToZFold) {
  EXPECT_EQ(ascii_lower("EPUB Zz-09 \xC3\x89"), "epub zz-09 \xC3\x89");
  EXPECT_TRUE(equal_ignoring_ascii_case("AUT", "aut"));
  EXPECT_FALSE(equal_ignoring_ascii_case("aut", "auth"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex("ABCDEF"));
}

}  // namespace
}  // namespace kesta
