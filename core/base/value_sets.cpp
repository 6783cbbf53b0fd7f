/*
 * Converts three enums to text and back through one table each, in which a member's number is the
 * index of its text. Stored texts are looked up directly and fall back to unknown, while JSON
 * values pass through a strict decoder whose error goes on to the caller. Enum and table must keep
 * the same order: a member inserted in only one of them would shift the texts of those after it.
 */
#include "core/base/value_sets.h"

namespace kesta {

namespace {
// The position of the match becomes the member: "pdf" is found at index 1, which is
// FileFormat::pdf. The cast is unchecked, so a table may not hold more texts than its enum has
// members.
template <class Member, std::size_t N>
std::optional<Member> member_of(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<Member>(i);
  return std::nullopt;
}

template <class Member, std::size_t N>
CoreResult<Member> member_from_value(const std::array<std::string_view, N>& texts, JsonValue value) {
  auto index = decode_unit_variant(value, texts);
  if (!index.ok()) return fail(std::move(index).error());
  return static_cast<Member>(*index);
}

// Writes `out` only on success, so a value that fails to decode leaves the caller's field as it
// was.
template <class Member>
CoreResult<void> assign(CoreResult<Member> member, Member& out) {
  if (!member.ok()) return fail(std::move(member).error());
  out = *member;
  return {};
}
}  // namespace

// Array indexing checks no bounds, so the argument must be a declared member and not an arbitrary
// number cast to the enum.
std::string_view to_text(FileFormat format) { return kFileFormatTexts[static_cast<std::size_t>(format)]; }
std::string_view to_text(Protection protection) { return kProtectionTexts[static_cast<std::size_t>(protection)]; }
std::string_view to_text(ReadingStatus status) { return kReadingStatusTexts[static_cast<std::size_t>(status)]; }

FileFormat format_from_text(std::string_view text) {
  return member_of<FileFormat>(kFileFormatTexts, text).value_or(FileFormat::unknown);
}

Protection protection_from_text(std::string_view text) {
  return member_of<Protection>(kProtectionTexts, text).value_or(Protection::unknown);
}

Json format_to_value(FileFormat format) { return Json(std::string(to_text(format))); }
Json protection_to_value(Protection protection) { return Json(std::string(to_text(protection))); }

// The string is not compared with any table: "foo" comes back as "foo", and only a value that is
// no string becomes "unknown".
std::string value_text_or_unknown(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string("unknown");
}

CoreResult<FileFormat> format_from_value(JsonValue value) {
  return member_from_value<FileFormat>(kFileFormatTexts, value);
}

CoreResult<Protection> protection_from_value(JsonValue value) {
  return member_from_value<Protection>(kProtectionTexts, value);
}

CoreResult<ReadingStatus> reading_status_from_value(JsonValue value) {
  return member_from_value<ReadingStatus>(kReadingStatusTexts, value);
}

// Spelled out by hand because the table has no room for aliases, so a new status has to be added
// here as well. ReadingStatus has no unknown member, hence an unmatched text gives nullopt, which
// callers can tell from a real "none".
std::optional<ReadingStatus> parse_reading_status(std::string_view text) {
  if (text == "none") return ReadingStatus::none;
  if (text == "want_to_read" || text == "want-to-read" || text == "wtr") return ReadingStatus::want_to_read;
  if (text == "reading") return ReadingStatus::reading;
  if (text == "finished" || text == "read") return ReadingStatus::finished;
  return std::nullopt;
}

CoreResult<void> decode(JsonValue value, FileFormat& out) { return assign(format_from_value(value), out); }
CoreResult<void> decode(JsonValue value, Protection& out) { return assign(protection_from_value(value), out); }
CoreResult<void> decode(JsonValue value, ReadingStatus& out) { return assign(reading_status_from_value(value), out); }

}  // namespace kesta
