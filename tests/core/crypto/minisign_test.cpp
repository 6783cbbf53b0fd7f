// Signatures made by Debian's minisign, read and checked by our own reader.
#include "core/crypto/minisign.h"

#include <gtest/gtest.h>

#include "tests/support/minisign_tool.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

using test::TempFolder;

class MinisignTest : public ::testing::Test {
 protected:
  // The bytes of data go to disk because the signatures are made over a file, while check is
  // handed the same bytes in memory.
  void SetUp() override {
    key = test::make_minisign_key(folder.path(), "release");
    other = test::make_minisign_key(folder.path(), "other");
    test::write_file(folder / "package", data);
  }

  // Parses the key, then the signature, and verifies only when both were read, so a parse failure
  // is answered before the data is looked at. With both texts bad, the key's failure is the one
  // returned.
  Result<void, MinisignFailure> check(const std::string& key_text, const std::string& signature_text,
                                      const std::string& signed_data) {
    auto public_key = parse_minisign_public_key(key_text);
    if (!public_key) return fail(public_key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return fail(signature.error());
    return verify_minisign(*public_key, *signature, signed_data);
  }

  TempFolder folder;
  test::MinisignKeyFiles key, other;
  // The length is given because the literal holds a zero byte: without it the string would stop
  // after the 9 characters of "a package" instead of holding all 26.
  std::string data = std::string("a package\0with a zero byte", 26);
};

TEST_F(MinisignTest, SignaturesOfMinisignAreJudgedRightly) {
  std::string prehashed = test::minisign_signature(key, folder / "package");
  std::string legacy = test::minisign_signature(key, folder / "package", true);
  std::string by_other = test::minisign_signature(other, folder / "package");
  ASSERT_EQ(prehashed.substr(0, 19), "untrusted comment: ");

  // Lines count from 0, and the text must have at least index line ends: a find that fails gives
  // npos, and adding 1 wraps to 0, back to the first line. A last line without a line end still
  // works, as replace cuts the length to what is left.
  auto replace_line = [](std::string text, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.replace(start, text.find('\n', start) - start, line);
  };
  std::string tampered = data;
  tampered[3] ^= 1;
  std::string crlf = prehashed;
  // The insert moves the line end to at + 1, so the search goes on from at + 2; starting any
  // earlier would find the same line end again and never finish.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");

  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    std::string data;
    std::optional<MinisignFailure> failure;
  };
  const Case cases[] = {
      {"prehashed (ED)", key.public_key_text(), prehashed, data, std::nullopt},
      {"over the whole file (Ed)", key.public_key_text(), legacy, data, std::nullopt},
      {"the key line alone", replace_line(key.public_key_text(), 0, "").substr(1), prehashed, data, std::nullopt},
      {"lines ending in CR LF", key.public_key_text(), crlf, data, std::nullopt},
      {"tampered data", key.public_key_text(), prehashed, tampered, MinisignFailure::Invalid},
      {"tampered data, whole-file signature", key.public_key_text(), legacy, tampered, MinisignFailure::Invalid},
      {"another key's signature", key.public_key_text(), by_other, data, MinisignFailure::OtherKey},
      {"a changed trusted comment", key.public_key_text(),
       replace_line(prehashed, 2, "trusted comment: timestamp:2 file:package"), data, MinisignFailure::Invalid},
      {"no trusted comment line", key.public_key_text(), replace_line(prehashed, 2, "timestamp:1"), data,
       MinisignFailure::Malformed},
      {"a signature line that is not Base64", key.public_key_text(), replace_line(prehashed, 1, "RU!!"), data,
       MinisignFailure::Malformed},
      {"a public key that is not one", "untrusted comment: x\nRWQ=\n", prehashed, data, MinisignFailure::Malformed},
      {"an empty signature", key.public_key_text(), "", data, MinisignFailure::Malformed},
  };
  for (const Case& c : cases) {
    auto result = check(c.key, c.signature, c.data);
    if (c.failure) {
      // Asserted, not expected, because the next line reads the error, which a successful result
      // does not have.
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), *c.failure) << c.what;
    } else {
      EXPECT_TRUE(result.ok()) << c.what;
    }
  }
}

}  // namespace
}  // namespace kesta
