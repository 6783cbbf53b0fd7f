#include "app/picture/child/picture_cuts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_images.h"

namespace kesta::picture_child {
namespace {

// The text chunks go and every other chunk stays as it was; bytes that are no PNG, or a
// chunk that runs past the end, are left for the decoder to judge.
TEST(PictureCuts, APngLosesItsTextChunksOnly) {
  // ImageMagick writes text chunks of its own (the file's dates) unless told not to.
  const std::string plain = test::drawn_image("-size 60x90 xc:#206090 -define png:exclude-chunk=date,time,text", "png");
  const std::string texts = test::hostile_cover("text_png 50 100000");
  ASSERT_GT(texts.size(), plain.size() + 50 * 12);
  const std::string cut = png_without_text(texts);
  EXPECT_EQ(cut.find("zTXt"), std::string::npos);
  EXPECT_LT(cut.size(), plain.size() + 200);
  EXPECT_EQ(test::identify_image(cut).width, 60);
  EXPECT_EQ(test::pixel_of(cut, 30, 45).blue, 0x90);
  EXPECT_EQ(png_without_text("not a png"), "not a png");
  const std::string short_one = texts.substr(0, 3000);
  EXPECT_EQ(png_without_text(short_one).size() <= short_one.size(), true);
  EXPECT_EQ(png_without_text(plain), plain);
}

// An animation becomes a still of its first frame at the frame's own size; a still
// WebP and what is no WebP stay as they are.
TEST(PictureCuts, AnAnimatedWebpBecomesItsFirstFrame) {
  const std::string animated = test::hostile_cover("animated_webp 80 2000");
  const std::string first = webp_first_frame(animated);
  EXPECT_LT(first.size(), animated.size() / 40);
  EXPECT_EQ(first.find("ANMF"), std::string::npos);
  test::ImageFacts facts = test::identify_image(first);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.width, 2000);
  EXPECT_EQ(test::pixel_of(first, 1000, 1000).red, 255);
  const std::string still = test::drawn_image("-size 30x20 xc:red", "webp");
  EXPECT_EQ(webp_first_frame(still), still);
  EXPECT_EQ(webp_first_frame("RIFF"), "RIFF");
  EXPECT_EQ(webp_first_frame(animated.substr(0, 40)), animated.substr(0, 40));
}

}  // namespace
}  // namespace kesta::picture_child
