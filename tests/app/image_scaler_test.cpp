#include "app/platform/image_scaler.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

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

}  // namespace
}  // namespace kesta::platform
