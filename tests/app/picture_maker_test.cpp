#include "app/picture/picture_maker.h"
#include "app/picture/testing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_run.h"

namespace kesta::picture {
namespace {

using test::drawn_image;
using test::identify_image;
using test::pixel_of;

// A card's picture fills the card's box (its width, half as tall again), the aspect kept:
// a wide cover is made from the height it is shown at, so it is as sharp as a tall one.
TEST(PictureMaker, FillsTheCardsBoxKeepingTheAspect) {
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
      {"a landscape image: from the box's height, not its width", "-size 1800x1200 gradient:navy-gold", "jpg", 192,
       "image/jpeg", 432, 288},
      {"a wide drawing's picture as a PNG", "-size 400x150 gradient:navy-gold", "png", 64, "image/jpeg", 256, 96},
      {"an opaque PNG becomes a JPEG", "-size 600x900 gradient:red-blue", "png", 256, "image/jpeg", 256, 384},
      {"a PNG with transparency stays a PNG", "-size 600x400 xc:none -fill red -draw 'circle 300,200 300,20'", "png",
       128, "image/png", 288, 192},
      {"an image no wider than asked is not enlarged", "-size 100x150 gradient:navy-gold", "jpg", 192, "image/jpeg",
       100, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = drawn_image(c.drawing, c.format);
    ASSERT_TRUE(identify_image(source).read) << source;
    Result<Picture, PictureFailure> scaled = make_card_picture(source, c.width);
    ASSERT_TRUE(scaled.ok()) << describe(scaled.error());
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

// A child's answer is bounded by the size asked for, and the bound holds the largest real
// picture of that size: noise with transparency, which a PNG hardly compresses, at a full
// size of 2048 pixels and as a wide cover's card (2048 pixels wide, as tall as the card).
TEST(PictureMaker, TheAnswerBoundHoldsTheLargestPictureOfItsSize) {
  struct Case {
    const char* what;
    const char* drawing;
    int size;
    Fit fit;
  };
  const Case cases[] = {
      {"a full-size picture", "-size 2048x2048 xc:none +noise Random -channel A +noise Random -depth 8",
       kFullSizeLongSide, Fit::long_side},
      {"a wide cover's card", "-size 4096x576 xc:none +noise Random -channel A +noise Random -depth 8", 192, Fit::card},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string noise = drawn_image(c.drawing, "png");
    Result<Picture, PictureFailure> made = make_picture(noise, c.size, c.fit);
    ASSERT_TRUE(made.ok()) << describe(made.error());
    EXPECT_EQ(made->mime, "image/png");
    // Near its bound: a bound much larger would hold no child to what it was asked.
    EXPECT_GT(made->bytes.size() * 2, answer_bound(c.size, c.fit)) << made->bytes.size();
    EXPECT_LT(made->bytes.size(), answer_bound(c.size, c.fit));
  }
  EXPECT_LT(answer_bound(192, Fit::card), answer_bound(512, Fit::card));
  EXPECT_LT(answer_bound(512, Fit::card), answer_bound(kFullSizeLongSide, Fit::long_side));
}

TEST(PictureMaker, KeepsThePicture) {
  // Red above, blue below: the scaled copy shows the same halves.
  std::string source = drawn_image("-size 800x1200 xc:blue -fill red -draw 'rectangle 0,0 799,599'", "jpg");
  Result<Picture, PictureFailure> scaled = make_card_picture(source, 128);
  ASSERT_TRUE(scaled.ok()) << describe(scaled.error());
  test::Rgb top = pixel_of(scaled->bytes, 64, 20);
  test::Rgb bottom = pixel_of(scaled->bytes, 64, 170);
  EXPECT_GT(top.red, 200);
  EXPECT_LT(top.blue, 60);
  EXPECT_GT(bottom.blue, 200);
  EXPECT_LT(bottom.red, 60);
}

TEST(PictureMaker, TurnsAPhotoUprightAsItsExifSays) {
  // Stored 600 wide and 400 high, red on its left half; orientation 6 says the camera
  // was turned a quarter to the right, so upright it is 400 wide, 600 high, red on top.
  std::string stored = drawn_image("-size 600x400 xc:blue -fill red -draw 'rectangle 0,0 299,399'", "jpg");
  std::string oriented = test::with_exif_orientation(stored, 6);
  ASSERT_TRUE(identify_image(oriented).read);
  ASSERT_EQ(test::orientation_name(oriented), "RightTop");
  Result<Picture, PictureFailure> scaled = make_card_picture(oriented, 128);
  ASSERT_TRUE(scaled.ok()) << describe(scaled.error());
  EXPECT_EQ(scaled->width, 128);
  EXPECT_EQ(scaled->height, 192);
  test::Rgb top = pixel_of(scaled->bytes, 64, 20);
  test::Rgb bottom = pixel_of(scaled->bytes, 64, 170);
  EXPECT_GT(top.red, 200);
  EXPECT_GT(bottom.blue, 200);
}

TEST(PictureMaker, RefusesWhatIsNoWholeImage) {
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
    PictureFailure failure;
  };
  const Case cases[] = {
      {"no bytes", "", PictureFailure::not_a_picture},
      {"text", "this is not a cover", PictureFailure::not_a_picture},
      {"a JPEG's signature alone", "\xFF\xD8\xFF", PictureFailure::damaged},
      {"a small PNG cut inside its image data (below the 4 KiB a loader may hold back)", small_png.substr(0, 350),
       PictureFailure::damaged},
      {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), PictureFailure::damaged},
      {"a PNG cut after its header", png.substr(0, 200), PictureFailure::damaged},
      {"a JPEG with its middle overwritten", jpeg.substr(0, 700) + std::string(2000, '\xff') + jpeg.substr(2700),
       PictureFailure::damaged},
      {"an image too large to decode (9000 by 8000 pixels)", huge, PictureFailure::too_large},
      {"a JPEG whose smallest scan repeats 40,000 times (more scans than any picture has)",
       test::hostile_cover("repeated_scans 40000"), PictureFailure::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Picture, PictureFailure> scaled = make_card_picture(c.bytes, 128);
    ASSERT_FALSE(scaled.ok());
    EXPECT_EQ(scaled.error(), c.failure) << describe(scaled.error());
  }
  EXPECT_FALSE(make_card_picture(jpeg, 0).ok());
}

// Every kind a cover may be becomes a JPEG or PNG picture the drawing child made, for a
// card or at the bounded full size; a drawing is drawn by rsvg-convert under the child.
TEST(PictureMaker, MakesAPictureOfEveryKindOfCover) {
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
      {"a WebP", drawn_image("-size 600x900 xc:red", "webp"), 128, Fit::card, 128, 192, {255, 0, 0}},
      // A square picture fills the card's 32 by 48 box from its height.
      {"a GIF", test::animated_gif(1), 32, Fit::card, 48, 48, {255, 0, 0}},
      {"an animated GIF, by its first frame", test::animated_gif(50), 32, Fit::card, 48, 48, {255, 0, 0}},
      {"an animated WebP, by its first frame",
       drawn_image("-size 300x300 xc:red -size 300x300 xc:blue -size 300x300 xc:lime", "webp"),
       64,
       Fit::card,
       96,
       96,
       {255, 0, 0}},
      {"a PNG of many large text chunks, which the child leaves out",
       test::hostile_cover("text_png 200 7900000"),
       128,
       Fit::card,
       60,
       90,
       {0x20, 0x60, 0x90}},
      {"an animated WebP of 80 frames on a canvas of 2000 by 2000 pixels",
       test::hostile_cover("animated_webp 80 2000"),
       192,
       Fit::card,
       288,
       288,
       {255, 0, 0}},
      {"an Illustrator drawing", test::illustrator_svg(), 128, Fit::card, 128, 192, {255, 0, 0}},
      {"a drawing in ISO-8859-2", test::latin2_svg(), 128, Fit::card, 128, 192, {0, 0, 255}},
      {"a wide drawing, drawn at the card's height",
       "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='150'><rect width='400' height='150' "
       "fill='blue'/></svg>",
       192,
       Fit::card,
       768,
       288,
       {0, 0, 255}},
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
    Result<Picture, PictureFailure> scaled = make_picture(c.bytes, c.size, c.fit);
    ASSERT_TRUE(scaled.ok()) << describe(scaled.error());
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
TEST(PictureMaker, ADrawingBombEndsInItsChild) {
  Result<Picture, PictureFailure> use_bomb = make_card_picture(test::use_bomb_svg(), 128);
  ASSERT_FALSE(use_bomb.ok());
  EXPECT_TRUE(is_the_covers_own(use_bomb.error())) << describe(use_bomb.error());
  Result<Picture, PictureFailure> entities = make_card_picture(test::entity_bomb_svg(), 128);
  ASSERT_FALSE(entities.ok());
  EXPECT_TRUE(is_the_covers_own(entities.error())) << describe(entities.error());
  Result<Picture, PictureFailure> nested = make_card_picture(test::entity_bomb_in_data_url_svg(), 128);
  if (nested.ok()) {
    EXPECT_EQ(nested->width, 128);
    EXPECT_EQ(nested->height, 192);
  } else {
    EXPECT_TRUE(is_the_covers_own(nested.error())) << describe(nested.error());
  }
  EXPECT_EQ(pictures_being_made(), 0);
}

// A drawing that refers to a file outside it is drawn without it: the child hands the
// drawing to rsvg-convert on its input, with no folder to resolve a reference against.
TEST(PictureMaker, ADrawingLoadsNothingFromOutsideIt) {
  test::TempFolder folder;
  test::write_file(folder / "red.png", test::drawn_image("-size 10x10 xc:red", "png"));
  std::string outside =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' "
      "height='150'><rect width='100' height='150' fill='blue'/><image width='100' height='150' xlink:href='file://" +
      (folder / "red.png").string() + "'/></svg>";
  Result<Picture, PictureFailure> drawn = make_card_picture(outside, 64);
  ASSERT_TRUE(drawn.ok()) << describe(drawn.error());
  EXPECT_LT(test::pixel_of(drawn->bytes, 32, 48).red, 128);
  // The same drawing beside its picture, drawn from the file by rsvg-convert itself,
  // shows it: the reference is one librsvg would follow given a file.
  test::write_file(folder / "outside.svg", outside);
  test::ToolRun direct = test::run_tool("rsvg-convert " + test::quoted(folder / "outside.svg") + " -o " +
                                        test::quoted(folder / "direct.png"));
  ASSERT_EQ(direct.status, 0) << direct.output;
  EXPECT_GT(test::pixel_of(test::read_file(folder / "direct.png"), 50, 75).red, 200);
}

// The program never decodes a cover itself: four covers of 8000 by 8000 pixels, each a
// quarter of a gigabyte decoded, are made at once without the program's own memory
// growing by even one of them, and every turn is given back.
TEST(PictureMaker, LargeCoversCostTheProgramNothing) {
  const std::string huge = test::solid_png(8000, 8000);
  ASSERT_TRUE(make_card_picture(test::solid_png(80, 80), 64).ok());
  auto peak_resident_bytes = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  };
  const std::uint64_t before = peak_resident_bytes();
  std::vector<std::thread> threads;
  std::vector<int> widths(4, 0);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    threads.emplace_back([&huge, &widths, i] {
      Result<Picture, PictureFailure> scaled = make_card_picture(huge, 128);
      widths[i] = scaled.ok() ? scaled->width : -1;
    });
  }
  for (std::thread& each : threads) each.join();
  // Square covers fill the card's 128 by 192 box from its height.
  EXPECT_EQ(widths, std::vector<int>(4, 192));
  EXPECT_LT(peak_resident_bytes() - before, std::uint64_t{8000} * 8000 * 3);
  EXPECT_EQ(pictures_being_made(), 0);
}

// A cover beyond one of the child's bounds is no picture, whichever bound ends it: its
// address space (a progressive JPEG keeps every coefficient: 377 MB for 7999 by 7999
// pixels, over a space lowered to 256 MB), its processor time or its wall clock (lowered
// below what that JPEG needs). Memory is the cover's own; a clock's end is the cover's
// own only on a quiet machine, so on a busy one it is busy.
TEST(PictureMaker, ACoverBeyondTheChildsBoundsIsNoPicture) {
  const std::string large = test::hostile_cover("progressive_jpeg 7999 7999");
  const std::string slow = test::hostile_cover("repeated_scans 900 4000");
  struct Case {
    const char* what;
    const std::string& bytes;
    const char* bound;
    const char* value;
    std::vector<PictureFailure> kinds;
  };
  const Case cases[] = {
      {"more memory than its address space", large, "KESTA_PICTURE_ADDRESS_MB", "256", {PictureFailure::out_of_bounds}},
      {"more processor time than its bound",
       slow,
       "KESTA_PICTURE_CPU_SECONDS",
       "1",
       {PictureFailure::out_of_bounds, PictureFailure::busy}},
      {"more time than its wall clock",
       large,
       "KESTA_PICTURE_WALL_MS",
       "100",
       {PictureFailure::out_of_bounds, PictureFailure::busy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv lowered;
    lowered.set(c.bound, c.value);
    const auto began = std::chrono::steady_clock::now();
    Result<Picture, PictureFailure> scaled = make_card_picture(c.bytes, 192);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(scaled.ok()) << "a picture " << scaled->width << " by " << scaled->height << " was made";
    EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), scaled.error()), c.kinds.end()) << describe(scaled.error());
    EXPECT_LT(took, kPictureBounds.wall + std::chrono::seconds(5));
  }
  // Unbounded by the environment, both are pictures.
  for (const std::string* bytes : {&large, &slow}) {
    Result<Picture, PictureFailure> scaled = make_card_picture(*bytes, 192);
    EXPECT_TRUE(scaled.ok()) << describe(scaled.error());
  }
  EXPECT_EQ(pictures_being_made(), 0);
}

// An image written by ImageMagick and re-encoded by libjpeg-turbo's cjpeg with `options`.
std::string cjpeg(const std::string& drawing, const std::string& options) {
  test::TempFolder folder;
  test::write_file(folder / "drawn.ppm", drawn_image(drawing, "ppm"));
  test::ToolRun made = test::run_tool("cjpeg " + options + " -outfile " + test::quoted(folder / "out.jpg") + " " +
                                      test::quoted(folder / "drawn.ppm"));
  if (made.status != 0) return "cjpeg failed: " + made.output;
  return test::read_file(folder / "out.jpg");
}

// Valid pictures a reader's other programs show are pictures here too: JPEGs of arithmetic
// coding (which a piece-by-piece loader cannot decode past its first piece), of any size,
// progressive too, and in CMYK; a GIF whose first frame covers only part of its screen,
// drawn on that screen. Red above, blue below in each.
TEST(PictureMaker, MakesThePicturesAUserExpects) {
  const std::string halves = "-size 600x900 xc:blue -fill red -draw 'rectangle 0,0 599,449'";
  const std::string noisy = halves + " -attenuate 0.4 +noise Gaussian";
  struct Case {
    const char* what;
    std::string bytes;
    int expect_width;
    int expect_height;
    std::size_t at_least_bytes;
  };
  const Case cases[] = {
      {"an arithmetic-coded JPEG over 64 KB", cjpeg(noisy, "-arithmetic -quality 95"), 128, 192, 100'000},
      {"a small arithmetic-coded JPEG", cjpeg(halves, "-arithmetic"), 128, 192, 0},
      {"a progressive arithmetic-coded JPEG", cjpeg(noisy, "-arithmetic -progressive -quality 95"), 128, 192, 100'000},
      {"a CMYK JPEG (inverted, as Adobe's writers store it)", drawn_image(halves + " -colorspace CMYK", "jpg"), 128,
       192, 0},
      // 300 by 440 at +0+10 on a screen of 300 by 450: the card is made from the screen.
      {"a GIF whose first frame does not fill its screen",
       drawn_image("-size 300x440 xc:blue -fill red -draw 'rectangle 0,0 299,209' -page 300x450+0+10", "gif"), 128, 192,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(identify_image(c.bytes).read) << c.bytes.substr(0, 200);
    ASSERT_GE(c.bytes.size(), c.at_least_bytes);
    Result<Picture, PictureFailure> made = make_card_picture(c.bytes, 128);
    ASSERT_TRUE(made.ok()) << describe(made.error());
    EXPECT_EQ(made->width, c.expect_width);
    EXPECT_EQ(made->height, c.expect_height);
    test::Rgb top = pixel_of(made->bytes, 64, 40);
    test::Rgb bottom = pixel_of(made->bytes, 64, 150);
    EXPECT_GT(top.red, 150);
    EXPECT_LT(top.blue, 110);
    EXPECT_GT(bottom.blue, 150);
    EXPECT_LT(bottom.red, 110);
  }
}

// A whole picture that shows nothing is no picture, and the cover's own: the page shows its
// typeset cover, with the title, rather than a plain board or an empty card. A small
// picture that still shows something is a picture.
TEST(PictureMaker, APictureThatShowsNothingIsNoPicture) {
  test::TempFolder folder;
  test::write_file(folder / "red.png", drawn_image("-size 10x10 xc:red", "png"));
  struct Case {
    const char* what;
    std::string bytes;
    bool shown;
  };
  const Case cases[] = {
      {"a JPEG of 1 by 1 pixels (calibre's guides)", drawn_image("-size 1x1 xc:white", "jpg"), false},
      {"a PNG of 4 by 6 pixels", drawn_image("-size 4x6 xc:navy", "png"), false},
      {"a GIF of 3 by 3 pixels", drawn_image("-size 3x3 xc:red", "gif"), false},
      {"a PNG that is transparent throughout", drawn_image("-size 300x450 xc:none", "png"), false},
      {"a drawing whose only content is a picture outside it",
       "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='300' "
       "height='450'><image width='300' height='450' xlink:href='file://" +
           (folder / "red.png").string() + "'/></svg>",
       false},
      {"a PNG of 16 by 24 pixels", drawn_image("-size 16x24 xc:navy", "png"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Picture, PictureFailure> made = make_card_picture(c.bytes, 128);
    if (c.shown) {
      EXPECT_TRUE(made.ok()) << describe(made.error());
      continue;
    }
    ASSERT_FALSE(made.ok()) << made->width << " by " << made->height;
    EXPECT_EQ(made.error(), PictureFailure::blank) << describe(made.error());
    EXPECT_TRUE(is_the_covers_own(made.error()));
  }
}

}  // namespace
}  // namespace kesta::picture
