#include "app/platform/image_scaler.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "app/platform/decode_budget.h"

#include "tests/support/test_images.h"

namespace kesta::platform {
namespace {

using test::drawn_image;
using test::identify_image;
using test::pixel_of;

TEST(ImageScaler, ScalesJpegAndPngToTheWidthKeepingTheAspect) {
  struct Case {
    const char* what;
    std::string drawing;
    std::string format;
    int width;
    const char* mime;
    int expect_width;
    int expect_height;
  };
  const Case cases[] = {
      {"a large JPEG cover (decoded at a reduced scale)", "-size 1200x1800 gradient:navy-gold", "jpg", 192,
       "image/jpeg", 192, 288},
      {"a cover of odd proportions, height rounded", "-size 1000x1543 gradient:navy-gold", "jpg", 128, "image/jpeg",
       128, 198},
      {"a landscape image: its width, not its shorter side", "-size 1800x1200 gradient:navy-gold", "jpg", 192,
       "image/jpeg", 192, 128},
      {"an opaque PNG becomes a JPEG", "-size 600x900 gradient:red-blue", "png", 256, "image/jpeg", 256, 384},
      {"a PNG with transparency stays a PNG", "-size 600x400 xc:none -fill red -draw 'circle 300,200 300,20'", "png",
       128, "image/png", 128, 85},
      {"an image no wider than asked is not enlarged", "-size 100x150 gradient:navy-gold", "jpg", 192, "image/jpeg",
       100, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = drawn_image(c.drawing, c.format);
    ASSERT_TRUE(identify_image(source).read) << source;
    Result<ScaledImage, std::string> scaled = scale_image_to_width(source, c.width);
    ASSERT_TRUE(scaled.ok()) << scaled.error();
    EXPECT_EQ(scaled->mime, c.mime);
    EXPECT_EQ(scaled->width, c.expect_width);
    EXPECT_EQ(scaled->height, c.expect_height);
    test::ImageFacts facts = identify_image(scaled->bytes);
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.format, std::string(c.mime) == "image/png" ? "PNG" : "JPEG");
    EXPECT_EQ(facts.width, c.expect_width);
    EXPECT_EQ(facts.height, c.expect_height);
  }
}

TEST(ImageScaler, KeepsThePicture) {
  // Red above, blue below: the scaled copy shows the same halves.
  std::string source = drawn_image("-size 800x1200 xc:blue -fill red -draw 'rectangle 0,0 799,599'", "jpg");
  Result<ScaledImage, std::string> scaled = scale_image_to_width(source, 128);
  ASSERT_TRUE(scaled.ok()) << scaled.error();
  test::Rgb top = pixel_of(scaled->bytes, 64, 20);
  test::Rgb bottom = pixel_of(scaled->bytes, 64, 170);
  EXPECT_GT(top.red, 200);
  EXPECT_LT(top.blue, 60);
  EXPECT_GT(bottom.blue, 200);
  EXPECT_LT(bottom.red, 60);
}

TEST(ImageScaler, TurnsAPhotoUprightAsItsExifSays) {
  // Stored 600 wide and 400 high, red on its left half; orientation 6 says the camera
  // was turned a quarter to the right, so upright it is 400 wide, 600 high, red on top.
  std::string stored = drawn_image("-size 600x400 xc:blue -fill red -draw 'rectangle 0,0 299,399'", "jpg");
  std::string oriented = test::with_exif_orientation(stored, 6);
  ASSERT_TRUE(identify_image(oriented).read);
  ASSERT_EQ(test::orientation_name(oriented), "RightTop");
  Result<ScaledImage, std::string> scaled = scale_image_to_width(oriented, 128);
  ASSERT_TRUE(scaled.ok()) << scaled.error();
  EXPECT_EQ(scaled->width, 128);
  EXPECT_EQ(scaled->height, 192);
  test::Rgb top = pixel_of(scaled->bytes, 64, 20);
  test::Rgb bottom = pixel_of(scaled->bytes, 64, 170);
  EXPECT_GT(top.red, 200);
  EXPECT_GT(bottom.blue, 200);
}

TEST(ImageScaler, RefusesWhatIsNoWholeImage) {
  std::string jpeg = drawn_image("-size 600x900 gradient:navy-gold", "jpg");
  std::string png = drawn_image("-size 600x900 gradient:navy-gold", "png");
  std::string small_png = drawn_image("-size 60x90 gradient:navy-gold", "png");
  // A PNG header claiming 9,000 by 8,000 pixels (its checksum made again): refused
  // before anything is decoded.
  std::string huge = png.substr(0, 16) + std::string("\x00\x00\x23\x28\x00\x00\x1f\x40", 8) + png.substr(24);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  struct Case {
    const char* what;
    std::string bytes;
    const char* sentence_start;
  };
  const Case cases[] = {
      {"no bytes", "", "the image could not be read"},
      {"text", "this is not a cover", "the image could not be read"},
      {"a JPEG's signature alone", "\xFF\xD8\xFF", "the image could not be read"},
      {"a small PNG cut inside its image data (below the 4 KiB a loader may hold back)", small_png.substr(0, 350),
       "the image could not be read"},
      {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "the image could not be read"},
      {"a PNG cut after its header", png.substr(0, 200), "the image could not be read"},
      {"a JPEG with its middle overwritten", jpeg.substr(0, 700) + std::string(2000, '\xff') + jpeg.substr(2700),
       "the image could not be read"},
      {"an image too large to decode", huge, "the image is too large to scale (9000 by 8000 pixels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ScaledImage, std::string> scaled = scale_image_to_width(c.bytes, 128);
    EXPECT_FALSE(scaled.ok());
    if (!scaled.ok()) {
      EXPECT_EQ(scaled.error().rfind(c.sentence_start, 0), 0u) << scaled.error();
    }
  }
  EXPECT_FALSE(scale_image_to_width(jpeg, 0).ok());
}

// Every kind a cover may be becomes a JPEG or PNG picture the program made, at a card's
// width or at the bounded full size; a drawing is drawn by its child.
TEST(ImageScaler, MakesAPictureOfEveryKindOfCover) {
  struct Case {
    const char* what;
    std::string bytes;
    int size;
    Fit fit;
    int expect_width;
    int expect_height;
    test::Rgb centre;  // roughly
  };
  const Case cases[] = {
      {"a WebP", drawn_image("-size 600x900 xc:red", "webp"), 128, Fit::width, 128, 192, {255, 0, 0}},
      {"a GIF", test::animated_gif(1), 32, Fit::width, 32, 32, {255, 0, 0}},
      {"an animated GIF, by its first frame", test::animated_gif(50), 32, Fit::width, 32, 32, {255, 0, 0}},
      {"an Illustrator drawing", test::illustrator_svg(), 128, Fit::width, 128, 192, {255, 0, 0}},
      {"a drawing in ISO-8859-2", test::latin2_svg(), 128, Fit::width, 128, 192, {0, 0, 255}},
      {"a drawing at full size (librsvg rounds its side up)",
       test::illustrator_svg(),
       kFullSizeLongSide,
       Fit::long_side,
       1366,
       2048,
       {255, 0, 0}},
      {"a large PNG at full size",
       drawn_image("-size 3000x2000 xc:blue", "png"),
       kFullSizeLongSide,
       Fit::long_side,
       2048,
       1365,
       {0, 0, 255}},
      {"a small JPEG at full size, not enlarged",
       drawn_image("-size 300x200 xc:blue", "jpg"),
       kFullSizeLongSide,
       Fit::long_side,
       300,
       200,
       {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ScaledImage, std::string> scaled = scale_image(c.bytes, c.size, c.fit);
    ASSERT_TRUE(scaled.ok()) << scaled.error();
    EXPECT_TRUE(scaled->mime == "image/jpeg" || scaled->mime == "image/png") << scaled->mime;
    test::ImageFacts facts = identify_image(scaled->bytes);
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.format, scaled->mime == "image/png" ? "PNG" : "JPEG");
    EXPECT_EQ(facts.width, c.expect_width);
    EXPECT_EQ(facts.height, c.expect_height);
    test::Rgb centre = pixel_of(scaled->bytes, facts.width / 2, facts.height / 2);
    EXPECT_NEAR(centre.red, c.centre.red, 40);
    EXPECT_NEAR(centre.green, c.centre.green, 40);
    EXPECT_NEAR(centre.blue, c.centre.blue, 40);
  }
}

// No reading of a drawing's text sees every bomb: the child that draws it ends within
// its bounds and the answer is no picture, or (an entity bomb inside a data: picture,
// which librsvg refuses itself) the drawing without that picture.
TEST(ImageScaler, ADrawingBombEndsInItsChild) {
  Result<ScaledImage, std::string> use_bomb = scale_image_to_width(test::use_bomb_svg(), 128);
  ASSERT_FALSE(use_bomb.ok());
  EXPECT_EQ(use_bomb.error().rfind("the drawing could not be drawn: ", 0), 0u) << use_bomb.error();
  Result<ScaledImage, std::string> entities = scale_image_to_width(test::entity_bomb_svg(), 128);
  ASSERT_FALSE(entities.ok());
  EXPECT_EQ(entities.error().rfind("the drawing could not be drawn: ", 0), 0u) << entities.error();
  Result<ScaledImage, std::string> nested = scale_image_to_width(test::entity_bomb_in_data_url_svg(), 128);
  if (nested.ok()) {
    EXPECT_EQ(nested->width, 128);
    EXPECT_EQ(nested->height, 192);
  } else {
    EXPECT_EQ(nested.error().rfind("the drawing could not be drawn: ", 0), 0u) << nested.error();
  }
}

// A JPEG far larger than the card is decoded at 1/8 of its size: the budget it takes
// is that of the reduced picture, not of the whole.
TEST(ImageScaler, AJpegIsDecodedAtAReducedScale) {
  std::string large = drawn_image("-size 4000x6000 gradient:navy-gold", "jpg");
  cover_decode_budget().reset_peak();
  Result<ScaledImage, std::string> scaled = scale_image_to_width(large, 128);
  ASSERT_TRUE(scaled.ok()) << scaled.error();
  EXPECT_EQ(scaled->width, 128);
  const std::uint64_t whole = std::uint64_t{4000} * 6000 * 4;
  EXPECT_GT(cover_decode_budget().peak(), std::uint64_t{500} * 750 * 4);
  EXPECT_LT(cover_decode_budget().peak(), whole / 16);
  EXPECT_EQ(cover_decode_budget().held(), 0u);
}

// Covers decoded at once share one budget: four covers of 8000 by 8000 pixels, each
// the whole budget once decoded, are decoded one after another, never side by side.
TEST(ImageScaler, ManyLargeCoversAtOnceStayWithinOneBudget) {
  const std::string huge = test::solid_png(8000, 8000);
  ASSERT_TRUE(scale_image_to_width(test::solid_png(80, 80), 64).ok());
  cover_decode_budget().reset_peak();
  std::vector<std::thread> threads;
  std::vector<int> widths(4, 0);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    threads.emplace_back([&huge, &widths, i] {
      Result<ScaledImage, std::string> scaled = scale_image_to_width(huge, 128);
      widths[i] = scaled.ok() ? scaled->width : -1;
    });
  }
  for (std::thread& each : threads) each.join();
  EXPECT_EQ(widths, std::vector<int>(4, 128));
  EXPECT_GE(cover_decode_budget().peak(), std::uint64_t{8000} * 8000 * 3);
  EXPECT_LE(cover_decode_budget().peak(), cover_decode_budget().limit());
  EXPECT_EQ(cover_decode_budget().held(), 0u);
}

}  // namespace
}  // namespace kesta::platform
