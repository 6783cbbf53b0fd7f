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
      // A drawing is one whatever its document type declares: no reading of the text
      // tells a bomb from an editor's namespace names, and a drawing is only ever drawn
      // by a bounded child.
      {test::entity_bomb_svg(), ImageKind::svg},
      {test::illustrator_svg(), ImageKind::svg},
      {test::latin2_svg(), ImageKind::svg},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>", std::nullopt},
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

// A cover file is read as far as a prologue may go.
TEST(ImageKind, ACoverFileIsReadAsFarAsAPrologueMayGo) {
  test::TempFolder folder;
  std::string long_prologue = "<!--" + std::string(8000, ' ') + "-->\n<svg/>";
  test::write_file(folder / "a.svg", long_prologue);
  EXPECT_TRUE(check_cover_file(folder / "a.svg", "svg").ok());
}

// A drawing is refused as a cover only for what keeps it from being read, and the
// sentence says so; real drawings (Illustrator's, one in a single-byte encoding) pass.
TEST(ImageKind, ADrawingIsACoverWhenItsTextCanBeRead) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"an Illustrator drawing", test::illustrator_svg(), nullptr},
      {"a drawing in ISO-8859-2", test::latin2_svg(), nullptr},
      {"a bomb (drawn, if at all, by a bounded child)", test::entity_bomb_svg(), nullptr},
      {"the <use> bomb", test::use_bomb_svg(), nullptr},
      {"UTF-16 declared", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>", "Cover drawing's text cannot be read"},
      {"an unclosed subset", "<!DOCTYPE svg [<!ENTITY a 'b'><svg/>", "Cover drawing's text cannot be read"},
      {"a PNG named as a drawing", "\x89PNG\r\n\x1A\n rest", "Cover drawing's text cannot be read"},
      {"another document", "<html><svg/></html>", "Cover drawing does not begin with an svg element"},
  };
  test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreResult<void> checked = check_cover_image(c.bytes, "svg");
    test::write_file(folder / "cover.svg", c.bytes);
    CoreResult<void> file_checked = check_cover_file(folder / "cover.svg", "svg");
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.error().text;
      EXPECT_TRUE(file_checked.ok()) << file_checked.error().text;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text, c.refusal);
      ASSERT_FALSE(file_checked.ok());
      EXPECT_EQ(file_checked.error().text, c.refusal);
    }
  }
}

}  // namespace
}  // namespace kesta
