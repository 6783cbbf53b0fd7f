#include "core/files/image_kind.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

namespace kesta {
namespace {

TEST(ImageKind, ToldByTheFirstBytes) {
  const std::pair<std::string, std::optional<ImageKind>> cases[] = {
      {"\xFF\xD8\xFF\xE0 rest", ImageKind::jpeg},
      {"\xFF\xD8", std::nullopt},
      {"\x89PNG\r\n\x1A\n rest", ImageKind::png},
      {"\x89PNG rest", std::nullopt},
      {"GIF89a rest", ImageKind::gif},
      {"GIF87a", ImageKind::gif},
      {"GIF8", std::nullopt},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageKind::webp},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ImageKind::svg},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- a > b -->\n<svg>", ImageKind::svg},
      {"<html><svg/></html>", std::nullopt},
      {"<svgx/>", std::nullopt},
      {"<svg/>", ImageKind::svg},
      {"<!DOCTYPE svg SYSTEM 'a>b'>\n<svg>", ImageKind::svg},
      // A drawing whose internal subset the web view would expand is no image to keep.
      {test::entity_bomb_svg(), std::nullopt},
      {std::string(1024, '\0'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(image_kind_of_bytes(bytes), kind) << bytes;
}

TEST(ImageKind, ACoverFileIsCheckedByItsFirstBytesAndItsSize) {
  test::TempFolder folder;
  test::write_file(folder / "a.png", "\x89PNG\r\n\x1A\n rest");
  EXPECT_TRUE(check_cover_file(folder / "a.png", "png").ok());
  EXPECT_EQ(check_cover_file(folder / "a.png", "jpg").error().text, "Cover image is not in JPEG format");
  std::string large = "\x89PNG\r\n\x1A\n";
  large.resize(kMaxCoverBytes + 1, '\0');
  test::write_file(folder / "large.png", large);
  EXPECT_EQ(check_cover_file(folder / "large.png", "png").error().text, "Cover image must be at most 20 MB");
  test::write_file(folder / "empty.png", "");
  EXPECT_EQ(check_cover_file(folder / "empty.png", "png").error().text, "Cover image is empty");
}

// Whatever serves a drawing to the web view asks first: only a prologue read exactly and
// holding no internal subset passes, whatever the first element.
TEST(ImageKind, ADrawingIsServedOnlyWithoutAnInternalSubset) {
  EXPECT_TRUE(check_drawing("<!DOCTYPE svg SYSTEM \"s\">\n<svg/>").ok());
  EXPECT_TRUE(check_drawing("<html/>").ok());
  EXPECT_EQ(check_drawing(test::entity_bomb_svg()).error().text, "the drawing declares a document type of its own");
  EXPECT_EQ(check_drawing("<?xml version=\"1.0\" encoding=\"UTF-7\"?><svg/>").error().text,
            "the drawing's prologue cannot be read");
  // A cover file is read as far as a prologue may go.
  test::TempFolder folder;
  std::string long_prologue = "<!--" + std::string(8000, ' ') + "-->\n<svg/>";
  test::write_file(folder / "a.svg", long_prologue);
  EXPECT_TRUE(check_cover_file(folder / "a.svg", "svg").ok());
  test::write_file(folder / "b.svg", test::entity_bomb_svg());
  EXPECT_EQ(check_cover_file(folder / "b.svg", "svg").error().text, "Cover image is not in SVG format");
}

}  // namespace
}  // namespace kesta
