/*
 * Checks that gif_first_frame cuts an animation down to a GIF with its first picture alone, and
 * returns nothing when the bytes end or go wrong before that picture is complete.
 */
#include "app/picture/child/gif_first_frame.h"

#include <gtest/gtest.h>

#include "tests/support/test_images.h"

namespace kesta::picture_child {
namespace {

TEST(GifFirstFrame, KeepsTheFirstPictureAndEndsThere) {
  const std::string one = test::animated_gif(1);
  const std::string many = test::animated_gif(10'000);
  ASSERT_GT(many.size(), 100 * one.size());
  std::optional<std::string> first = gif_first_frame(many);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, one);
  EXPECT_EQ(gif_first_frame(one), one);
  test::ImageFacts facts = test::identify_image(*first);
  EXPECT_TRUE(facts.read);
  EXPECT_EQ(facts.width, 64);
}

TEST(GifFirstFrame, RefusesWhatEndsBeforeItsFirstPicture) {
  const std::string one = test::animated_gif(1);
  // Length of the global colour table. Bit 7 of byte 10 says whether there is one, and the low
  // three bits n give 3 * 2^(n+1) bytes: n = 1 makes 12. It follows the first 13 bytes, so 13 +
  // table is where the blocks begin.
  const std::size_t table = (static_cast<unsigned char>(one[10]) & 0x80) ? (std::size_t{3} << ((one[10] & 7) + 1)) : 0;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"no GIF", "\x89PNG\r\n\x1A\n"},
      {"a header alone", "GIF89a"},
      {"cut inside the image data", one.substr(0, one.size() - 3)},
      {"the trailer before any picture", one.substr(0, 13 + table) + "\x3B"},
      {"an unknown block", one.substr(0, 13 + table) + "\x01\x02\x03"},
  };
  for (const Case& c : cases) EXPECT_FALSE(gif_first_frame(c.bytes)) << c.what;
}

}  // namespace
}  // namespace kesta::picture_child
