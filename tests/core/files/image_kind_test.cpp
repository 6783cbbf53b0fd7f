#include "core/files/image_kind.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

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

}  // namespace
}  // namespace kesta
