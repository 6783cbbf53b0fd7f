/*
 * Pins how file formats, protections and reading statuses turn into text and JSON and back. The
 * readers differ in strictness: a stored text that is no member becomes unknown, a reading status
 * given as text may use a few aliases or else yields nothing, and a JSON value must match exactly
 * or gives an error naming the allowed members. The last test reads two such members through a
 * RecordReader, where the error also gains the place in the text.
 */
#include <gtest/gtest.h>

#include "core/base/value_sets.h"

namespace kesta {
namespace {

// The index is cast straight to the enum, so each text table must list its members in enum order,
// starting at zero.
TEST(ValueSets, TextsRoundTripInMemberOrder) {
  for (std::size_t i = 0; i < kFileFormatTexts.size(); ++i) {
    const auto format = static_cast<FileFormat>(i);
    EXPECT_EQ(format_from_text(to_text(format)), format);
    EXPECT_EQ(value_text_or_unknown(format_to_value(format)), to_text(format));
  }
  for (std::size_t i = 0; i < kProtectionTexts.size(); ++i) {
    const auto protection = static_cast<Protection>(i);
    EXPECT_EQ(protection_from_text(to_text(protection)), protection);
    EXPECT_EQ(write_json(protection_to_value(protection)), "\"" + std::string(to_text(protection)) + "\"");
  }
  // Two texts that swapped places could still round trip; these literals tie members to their
  // spelling.
  EXPECT_EQ(write_json(format_to_value(FileFormat::cbz)), "\"cbz\"");
  EXPECT_EQ(to_text(ReadingStatus::want_to_read), "want_to_read");
}

TEST(ValueSets, StoredTextsThatAreNoMemberReadAsUnknown) {
  EXPECT_EQ(format_from_text("EPUB"), FileFormat::unknown);
  EXPECT_EQ(format_from_text("docx"), FileFormat::unknown);
  EXPECT_EQ(format_from_text(""), FileFormat::unknown);
  EXPECT_EQ(protection_from_text("DRM"), Protection::unknown);
  EXPECT_EQ(protection_from_text("drm"), Protection::drm);
  EXPECT_EQ(value_text_or_unknown(Json(5)), "unknown");
  EXPECT_EQ(value_text_or_unknown(Json(nullptr)), "unknown");
}

// Aliases are matched exactly, with no change of case and no trimming. An unreadable text gives
// nullopt, which stays distinct from "none", a real status.
TEST(ValueSets, ReadingStatusTextsAreReadLeniently) {
  const std::pair<const char*, std::optional<ReadingStatus>> cases[] = {
      {"none", ReadingStatus::none},
      {"want_to_read", ReadingStatus::want_to_read},
      {"want-to-read", ReadingStatus::want_to_read},
      {"wtr", ReadingStatus::want_to_read},
      {"reading", ReadingStatus::reading},
      {"finished", ReadingStatus::finished},
      {"read", ReadingStatus::finished},
      {"Finished", std::nullopt},
      {"Reading", std::nullopt},
      {" reading", std::nullopt},
      {"want to read", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(parse_reading_status(text), status) << text;
}

// Folds success and failure into one string so that a table can hold either. display() puts "json
// error: " before the message, while error().text, used further down, comes without it.
std::string format_result(std::string_view json_text) {
  auto json = read_json(json_text);
  EXPECT_TRUE(json.ok());
  auto format = format_from_value(*json);
  return format.ok() ? std::string(to_text(*format)) : format.error().display();
}

// A member may be a plain string or a map with exactly one key whose value is null. So {} and a
// map of two keys fail alike, and {"azw3":1} fails on its value.
TEST(ValueSets, JsonMembersAreReadStrictly) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("azw3")", "azw3"},
      {R"({"azw3":null})", "azw3"},
      {R"("AZW3")",
       "json error: unknown variant `AZW3`, expected one of `epub`, `pdf`, `mobi`, `azw3`, `cbz`, `cbr`, `txt`, "
       "`unknown`"},
      {R"({"azw3":1})", "json error: invalid type: integer `1`, expected unit"},
      {R"({})", "json error: invalid value: map, expected map with a single key"},
      {R"({"epub":null,"pdf":null})", "json error: invalid value: map, expected map with a single key"},
      {R"(7)", "json error: invalid type: integer `7`, expected string or map"},
      {R"(null)", "json error: invalid type: null, expected string or map"},
      {R"(true)", "json error: invalid type: boolean `true`, expected string or map"},
      {R"(["epub"])", "json error: invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(format_result(text), expected) << text;

  auto protection = protection_from_value(Json("DRM"));
  ASSERT_FALSE(protection.ok());
  EXPECT_EQ(protection.error().text, "unknown variant `DRM`, expected one of `none`, `drm`, `unknown`");

  // parse_reading_status takes this spelling as want_to_read; the JSON reader refuses it.
  auto status = reading_status_from_value(Json("want-to-read"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text,
            "unknown variant `want-to-read`, expected one of `none`, `want_to_read`, `reading`, `finished`");
  EXPECT_EQ(*reading_status_from_value(read_json(R"({"finished":null})").value()), ReadingStatus::finished);
}

TEST(ValueSets, MembersInsideARecordCarryThePlace) {
  struct File {
    FileFormat format = FileFormat::unknown;
    Protection protection = Protection::unknown;
  };
  // The reader fills the fields of the local File, whose defaults are unknown, so "pdf/drm" shows
  // that both were really set.
  const auto read = [](std::string_view text) -> std::string {
    File file;
    auto doc = read_json_doc(text);
    EXPECT_TRUE(doc.ok());
    auto result =
        RecordReader("File").required("format", file.format).required("protection", file.protection).read(*doc);
    return result.ok() ? std::string(to_text(file.format)) + "/" + std::string(to_text(file.protection))
                       : result.error().text;
  };
  EXPECT_EQ(read(R"({"format":"pdf","protection":{"drm":null}})"), "pdf/drm");
  // Column 15 is the closing quote of "PDF": the brace is column 1, the key takes 2 to 9, the
  // colon 10 and the value 11 to 15.
  EXPECT_EQ(read(R"({"format":"PDF","protection":"none"})"),
            "unknown variant `PDF`, expected one of `epub`, `pdf`, `mobi`, `azw3`, `cbz`, `cbr`, `txt`, `unknown` "
            "at line 1 column 15");
}

}  // namespace
}  // namespace kesta
