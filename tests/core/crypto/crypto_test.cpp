/*
 * Checks SHA-256, random UUIDs and Base64 against fixed texts and by round trips. Digests are
 * taken from a whole string, from pieces and from a file on disk, and must agree for the same
 * bytes. The decoder is held to exact error sentences, which decoded folds into one string with
 * the results so that a single table covers both. The UUID source also names the temporary file,
 * so runs side by side do not meet on one path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"

namespace kesta {
namespace {

TEST(Sha256, KnownDigestsWholeAndStreamed) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 digest;
  digest.update(std::string_view("a"));
  digest.update(std::string_view("bc"));
  EXPECT_EQ(digest.finish_hex(), sha256_hex(std::string_view("abc")));
  // The object starts over after finishing.
  EXPECT_EQ(digest.finish_hex(), sha256_hex(std::string_view("")));
}

TEST(Sha256, OfAFile) {
  const auto path = std::filesystem::temp_directory_path() / ("kesta-sha-" + new_uuid_v4());
  // 200,000 bytes fill exactly 3,125 blocks of 64, so the four bytes of the tail end the input on
  // a partial block.
  std::string content(200000, 'x');
  content += "tail";
  // The unnamed stream closes at the end of this statement, so all bytes are written out before
  // the file is hashed.
  std::ofstream(path, std::ios::binary) << content;
  auto hex = sha256_file_hex(path);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(*hex, sha256_hex(std::string_view(content)));
  std::filesystem::remove(path);

  auto missing = sha256_file_hex(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
}

TEST(Uuid, VersionFourLowerCaseHyphenated) {
  // The third group must start with the version, 4, and the fourth with 8, 9, a or b, the variant
  // bits 10.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(uuid, shape)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(
      format_uuid({0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x42, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00}),
      "123e4567-e89b-42d3-a456-426614174000");
}

std::string decoded(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes.ok()) return "error: " + bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, EncodesBothAlphabets) {
  EXPECT_EQ(base64_encode(std::string_view("")), "");
  EXPECT_EQ(base64_encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  // These 24 bits split into the values 62, 63, 62, 63, the only two symbols in which the
  // alphabets differ.
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode_unpadded(bytes), "-_-_");
  // 30 of the 32 bytes give 40 symbols and the last two give 3, so 43 without the padding sign.
  std::array<std::uint8_t, 32> token{};
  EXPECT_EQ(base64url_encode_unpadded(token).size(), 43u);
}

TEST(Base64, DecodesStrictly) {
  // Bits left over in the last symbol must be zero: g is 32 (100000) and ends one byte, h is 33
  // (100001) and is refused. Symbols are reported by their ASCII code, and a bad symbol comes
  // before a bad length, as the five characters ending in a newline show.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zg", "error: Invalid padding"},
      {"Zg=", "error: Invalid padding"},
      {"Zm8", "error: Invalid padding"},
      {"Zh==", "error: Invalid last symbol 104, offset 1."},
      {"Zm9=", "error: Invalid last symbol 57, offset 2."},
      {"QR==", "error: Invalid last symbol 82, offset 1."},
      {"Zm9vY", "error: Invalid input length: 5"},
      {"Z", "error: Invalid input length: 1"},
      {"Zm9v\n", "error: Invalid symbol 10, offset 4."},
      {"Zm 9v", "error: Invalid symbol 32, offset 2."},
      {"Zm-v", "error: Invalid symbol 45, offset 2."},
      {"Zg==Zg==", "error: Invalid symbol 61, offset 2."},
      {"Z===", "error: Invalid symbol 61, offset 1."},
      {"=Zg=", "error: Invalid symbol 61, offset 0."},
      {"Zg=a", "error: Invalid symbol 61, offset 2."},
      {"data:image/png;base64,AAAA", "error: Invalid symbol 58, offset 4."},
  };
  for (const auto& [text, result] : cases) EXPECT_EQ(decoded(text), result) << text;

  // 256 is one more than a multiple of three, so the round trip covers every byte value and a
  // padded end.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
}

}  // namespace
}  // namespace kesta
