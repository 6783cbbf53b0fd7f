/*
 * Checks how one field of an account's log becomes a RemoteFile. The helper builds a small log as
 * JSON, parses it and converts its first field, passing all the fields along because readiness is
 * read from a separate "u:" field with the same hash.
 */
#include <gtest/gtest.h>

#include "core/sync/account_files.h"

namespace kesta::sync {
namespace {

const std::string kSha(64, 'd');

std::optional<RemoteFile> entry(std::string name, std::string value_json, std::string ready_json = "") {
  std::string text = "{\"" + name + "\":[" + value_json + ",1]";
  if (!ready_json.empty()) text += ",\"u:" + kSha + "\":[" + ready_json + ",2]";
  text += "}";
  auto fields = parse_log_fields(text);
  EXPECT_TRUE(fields.ok()) << text;
  // The first field is the one called name whether fields keep their written order or are sorted,
  // since "f:" comes before "u:".
  const auto& [field_name, field] = *fields->begin();
  return remote_file_entry(field_name, field, *fields);
}

TEST(RemoteFileEntry, OnlyFileFieldsWithLowerCaseHexNames) {
  EXPECT_TRUE(entry("f:" + kSha, "{}").has_value());
  EXPECT_FALSE(entry("f:" + std::string(64, 'D'), "{}").has_value());
  EXPECT_FALSE(entry("f:" + std::string(63, 'd'), "{}").has_value());
  EXPECT_FALSE(entry("u:" + kSha, "{}").has_value());
}

TEST(RemoteFileEntry, UnusableMembersTakeTheirDefaults) {
  struct Case {
    std::string value;
    RemoteFile expected;
  };
  // A bad member falls back alone, without spoiling the others. Format and protection names match
  // by exact case, while an extension is lower-cased; 12.0 is no integer size, and an empty
  // extension is kept as it is.
  const Case cases[] = {
      {R"("not an object")", {kSha, FileFormat::unknown, Protection::unknown, 0, false, "bin"}},
      {R"({"format":"azw3","protection":{"drm":null},"size":7,"ext":"AZW3"})",
       {kSha, FileFormat::azw3, Protection::drm, 7, false, "azw3"}},
      {R"({"format":"AZW3","protection":"DRM","size":-5,"ext":"abcdefghi"})",
       {kSha, FileFormat::unknown, Protection::unknown, 0, false, "bin"}},
      {R"({"size":12.0,"ext":"a.b"})", {kSha, FileFormat::unknown, Protection::unknown, 0, false, "bin"}},
      {R"({"size":"12","ext":""})", {kSha, FileFormat::unknown, Protection::unknown, 0, false, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(entry("f:" + kSha, c.value), c.expected) << c.value;
}

TEST(RemoteFileEntry, ReadyOnlyWhenTheUploadMarkIsTrue) {
  EXPECT_TRUE(entry("f:" + kSha, "{}", "true")->ready);
  // The mark must be the JSON value true; the number 1 does not count.
  EXPECT_FALSE(entry("f:" + kSha, "{}", "1")->ready);
  EXPECT_FALSE(entry("f:" + kSha, "{}", "false")->ready);
  EXPECT_FALSE(entry("f:" + kSha, "{}")->ready);
}

}  // namespace
}  // namespace kesta::sync
