/*
 * Packs several kinds of text with gzip, unpacks them with a test helper and compares the bytes,
 * then checks that repetitive lists shrink well. Two generators supply the extremes: noise that
 * does not compress and records that do.
 */
#include "core/zip/gzip.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/gunzip.h"

namespace kesta::zip {
namespace {

std::string noise(std::size_t size) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::string records(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    // 7919 and 1000 share no factor, so the number in the title comes round again only after 1000
    // records.
    out += R"({"id":)" + std::to_string(i) + R"(,"metadata":{"title":"Żółw )" + std::to_string(i * 7919 % 1000) +
           R"(","authors":["Ann"]},"status":"none"})";
  }
  return out + "]";
}

TEST(Gzip, EveryTextComesBackWhole) {
  struct Case {
    const char* what;
    std::string text;
    int level;
  };
  // Noise packs larger than it is: the room for the output has to grow past its first
  // guess of a quarter of the text.
  const Case cases[] = {
      {"empty", "", 1},
      {"one byte", "x", 1},
      {"a list of records", records(20000), 1},
      {"a list of records, level 9", records(2000), 9},
      {"noise", noise(3 << 20), 1},
      {"NUL bytes", std::string(100000, '\0'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreResult<std::string> packed = gzip(c.text, c.level);
    ASSERT_TRUE(packed.ok()) << packed.error().display();
    // A gzip header takes at least 10 bytes and the trailer 8. Stopping here also guards the two
    // index reads below, which check the format's magic bytes.
    ASSERT_GE(packed.value().size(), 18u);  // header and trailer at the least
    EXPECT_EQ(static_cast<unsigned char>(packed.value()[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed.value()[1]), 0x8b);
    std::optional<std::string> back = test::gunzip(packed.value());
    ASSERT_TRUE(back.has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text; only the sizes
    // are shown.
    EXPECT_TRUE(*back == c.text) << "came back " << back->size() << " bytes of " << c.text.size();
  }
}

TEST(Gzip, ListsPackSeveralTimesSmaller) {
  std::string text = records(20000);
  CoreResult<std::string> packed = gzip(text);
  ASSERT_TRUE(packed.ok());
  // Multiplying the packed size avoids a rounding division: it must be under a quarter of the
  // text.
  EXPECT_LT(packed.value().size() * 4, text.size());
}

}  // namespace
}  // namespace kesta::zip
